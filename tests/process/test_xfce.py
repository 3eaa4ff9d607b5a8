"""The real program on Xfce's X11 desktop, as Debian Edu and older school computers run it: Xvfb with
Xfce's window manager xfwm4 drawing its frame, and Xfce's settings daemon giving the programs Xfce's
theme and fonts, started headless by the test. Keys and the pointer come through the X server as a
pupil's do, into the window as xfwm4 placed and focused it; the list is read from outside as a
screen reader reads it."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import Xlib.X
import Xlib.error
import Xlib.ext.xtest

import desktop
import wayland
from program import APP_ID, CLOSE_BUTTON, CONTENT, PLACE
from on_a_desktop import (Closing, DesktopTestCase, LessonByHand, assert_texts_whole, assert_title_shows, read_lines,
                          wheel_buttons)

# The sizes of the program's window icon (ui/tfwunsch.cpp), which the title bar and task lists show.
ICON_SIZES = [16, 32, 48, 64, 128, 256]
# Where a pupil's pointer rests away from the window, so that no control is drawn as hovered.
ASIDE = (1270, 1010)
XFCONFD_SERVICE = "/usr/share/dbus-1/services/org.xfce.Xfconf.service"
THEMES = "/usr/share/themes"
# The captions as the buttons show them (the close button's cross is read as an X), and the fields
# whose last line must show.
CAPTIONS = {"Wunsch 1": "Wunsch 1", "Wunsch 2": "Wunsch 2", "Close (Schließen)": "X Close"}
FIELDS = ("Märchen von der Wunschfee", "Hilfe bei Problemen")


session = None


def setUpModule():
    """One D-Bus session for all: the accessibility client stays bound to the first bus it meets."""
    global session
    session = desktop.Session()
    unittest.addModuleCleanup(session.close)
    desktop.listen_on(session)


class Xfce(desktop.Desktop):
    """An X server with Xfce's session services as a login starts them: xfconfd, the store of Xfce's
    settings, on the test's D-Bus session with a settings folder of its own, so that it starts from
    Xfce's defaults; xfsettingsd, which hands them to every program through the X server (XSETTINGS
    and the Xft resources); and xfwm4, Xfce's window manager, unless left out for a bare X server
    with the same settings. Programs get XDG_CURRENT_DESKTOP=XFCE, by which Qt takes GTK's theme,
    as in a session. `settings` are integer settings the pupil has changed from Xfce's defaults, as
    (channel, property, value), put in xfconfd before xfsettingsd reads them."""

    name = "xfce"

    def __init__(self, session, window_manager=True, settings=(), screen=(1280, 1024)):
        self.home = tempfile.mkdtemp(prefix="kalmirode-xfce-")
        super().__init__(session, screen)
        try:
            self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                            XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_CURRENT_DESKTOP="XFCE")
            self.log_path = os.path.join(self.home, "xfce.log")
            # Started here rather than by the bus, which would start it in the bus's environment.
            with open(XFCONFD_SERVICE) as service:
                xfconfd = self._start_service([next(line.split("=", 1)[1].strip() for line in service
                                                    if line.startswith("Exec="))])
            self._await("xfconfd", lambda: self._bus_name_owner("org.xfce.Xfconf") == xfconfd.pid)
            for channel, name, value in settings:
                subprocess.run(["xfconf-query", "--channel", channel, "--property", name, "--create", "--type",
                                "int", "--set", str(value)], env=self.env, check=True, capture_output=True)
            self._start_service(["xfsettingsd", "--sm-client-disable",
                                 *([] if window_manager else ["--disable-wm-check"])])
            self._await("xfsettingsd", lambda: self._selection_owned("_XSETTINGS_S0"))
            if window_manager:
                self._start_service(["xfwm4", "--sm-client-disable"])
                self._await("xfwm4", lambda: self._root_property("_NET_SUPPORTING_WM_CHECK") is not None)
        except BaseException:
            self.close()
            raise

    def close(self):
        super().close()
        shutil.rmtree(self.home, ignore_errors=True)

    def _start_service(self, command):
        with open(self.log_path, "a") as log:
            process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self._processes.append(process)
        return process

    def _await(self, name, condition, timeout=30):
        if not desktop.wait_until(condition, timeout, interval=0.05):
            with open(self.log_path) as log:
                said = log.read()[-3000:]
            raise RuntimeError(f"{name} did not start in {timeout} s; the services said:\n{said}")

    def _bus_name_owner(self, name):
        """The process id of the name's owner on the session bus, or None while it has none."""
        answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                 f"string:{name}"], env=self.env, capture_output=True, text=True)
        return int(answer.stdout.split()[-1]) if answer.returncode == 0 else None

    def _selection_owned(self, selection):
        return self.x.get_selection_owner(self.x.intern_atom(selection)) != Xlib.X.NONE

    def _root_property(self, name):
        return self.x.screen().root.get_full_property(self.x.intern_atom(name), Xlib.X.AnyPropertyType)

    def setting(self, channel, name):
        """One of Xfce's settings as xfconfd holds it."""
        return subprocess.run(["xfconf-query", "--channel", channel, "--property", name], env=self.env,
                              check=True, capture_output=True, text=True).stdout.strip()

    def client_window(self, process, timeout=20):
        """The window of this program process among those xfwm4 manages (_NET_CLIENT_LIST), once
        it shows."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            listed = self._root_property("_NET_CLIENT_LIST")
            for window in map(self.window, listed.value if listed else []):
                try:
                    pid = window.get_full_property(self.x.intern_atom("_NET_WM_PID"), Xlib.X.AnyPropertyType)
                    if pid and pid.value[0] == process.pid and window.get_attributes().map_state == Xlib.X.IsViewable:
                        return window
                except Xlib.error.BadWindow:  # one that has just gone
                    pass
            time.sleep(0.01)
        raise TimeoutError(f"xfwm4 manages no window of process {process.pid}")

    def window(self, window_id):
        return self.x.create_resource_object("window", window_id)

    def content(self, window):
        """Where the window's content is on the screen, as (x, y, width, height), from the X server."""
        origin = window.translate_coords(self.x.screen().root, 0, 0)
        geometry = window.get_geometry()
        return -origin.x, -origin.y, geometry.width, geometry.height

    def frame(self, window):
        """The frame xfwm4 drew around the window, as (x, y, width, height) on the screen: the
        content widened by the frame's extents that xfwm4 sets on the window."""
        left, right, top, bottom = window.get_full_property(self.x.intern_atom("_NET_FRAME_EXTENTS"),
                                                            Xlib.X.AnyPropertyType).value
        x, y, width, height = self.content(window)
        return x - left, y - top, width + left + right, height + top + bottom

    def close_box(self, window):
        """The middle of the close box in xfwm4's frame, on the screen. xfwm4 makes each of the
        title bar's buttons a window of its own inside the frame, sized as its theme's pictures; its
        button layout puts the close box last on the right, so it is the rightmost of them."""
        layout = self.setting("xfwm4", "/general/button_layout")
        if not layout.endswith("C"):
            raise AssertionError(f"xfwm4's button layout {layout!r} does not end with the close box")
        theme = self.setting("xfwm4", "/general/theme")
        with open(os.path.join(THEMES, theme, "xfwm4", "close-active.xpm")) as picture:
            # An XPM picture's first string gives its width and height.
            size = tuple(int(n) for n in picture.read().split('"')[1].split()[:2])
        frame = window.query_tree().parent
        origin = frame.translate_coords(self.x.screen().root, 0, 0)
        buttons = []
        for child in frame.query_tree().children:
            box = child.get_geometry()
            if (box.width, box.height) == size and child.get_attributes().map_state == Xlib.X.IsViewable:
                buttons.append((box.x - origin.x + box.width // 2, box.y - origin.y + box.height // 2))
        if not buttons:
            raise AssertionError(f"the frame has no button of the theme's size {size}")
        return max(buttons)

    def click_at(self, x, y, button=1):
        """Clicks with the X server's pointer at a point on the screen."""
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.MotionNotify, x=x, y=y)
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.ButtonPress, button)
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.ButtonRelease, button)
        self.x.sync()

    def screenshot(self):
        """The whole screen as a pupil sees it, as ImageMagick takes it."""
        return wayland.Picture.from_ppm(subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                                                       env=self.env, check=True, capture_output=True).stdout)

    def point_aside(self, point=ASIDE):
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.MotionNotify, x=point[0], y=point[1])
        self.x.sync()


def icon_sizes(window, x):
    """The sizes of the icons in the window's _NET_WM_ICON: each is its width, its height and then
    its pixels."""
    data = window.get_full_property(x.intern_atom("_NET_WM_ICON"), Xlib.X.AnyPropertyType).value
    sizes, at = [], 0
    while at < len(data):
        width, height = data[at], data[at + 1]
        sizes.append((width, height))
        at += 2 + width * height
    return sizes


class XfceTestCase(DesktopTestCase):
    """One Xfce desktop for the tests of a class, the program started anew for each test."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Xfce(session)
        cls.addClassCleanup(cls.desktop.close)

    def window_shown(self):
        self.window = self.desktop.client_window(self.process)

    def click(self, point):
        """Clicks at a point of the window's content, where xfwm4 put the window."""
        x, y, _, _ = self.desktop.content(self.window)
        self.desktop.click_at(x + point[0], y + point[1])

    def wheel(self, point, notches):
        x, y, _, _ = self.desktop.content(self.window)
        for button in wheel_buttons(notches):
            self.desktop.click_at(x + point[0], y + point[1], button)


class LessonTest(LessonByHand, XfceTestCase):
    def test_the_window_as_xfwm4_frames_it(self):
        self.assertEqual(self.desktop.wm_class(self.window.id), ("kalmirode", APP_ID))
        self.assertEqual(icon_sizes(self.window, self.desktop.x), [(size, size) for size in ICON_SIZES])
        frame = self.desktop.frame(self.window)
        x, y, width, height = self.desktop.content(self.window)
        self.assertEqual((width, height), CONTENT)
        # xfwm4 reparented the window into its frame, whose corner is where the program asked.
        parent = self.window.query_tree().parent.get_geometry()
        self.assertEqual((parent.x, parent.y, parent.width, parent.height), frame)
        self.assertEqual(frame[:2], PLACE)
        # The title bar: xfwm4's title, read by OCR, among its icon and buttons.
        assert_title_shows(self, self.desktop.screenshot, (frame[0], frame[1], frame[2], y - frame[1]))
        self.assertQuiet()


class CloseTest(Closing, XfceTestCase):
    """The close box in xfwm4's frame and the program's own Close button, each clicked with the
    pointer."""

    def ways(self):
        return ("close box", "Close button")

    def close(self, way):
        if way == "close box":
            self.desktop.click_at(*self.desktop.close_box(self.window))
        else:
            self.click(CLOSE_BUTTON)


class PictureTest(XfceTestCase):
    """The whole window as a pupil sees it on Xfce: the frame, and the content as the program draws
    it on a bare X server with Xfce's settings, whole, with each control in its place; Xfce's font
    is not the one the window was designed with, so the captions and the fields' last lines are read
    too."""

    @classmethod
    def setUpClass(cls):
        # Xfce's settings daemon serves one X server per session, so the bare X server comes first.
        cls.reference, cls.reference_places = cls.draw_on_bare_x()
        super().setUpClass()

    @classmethod
    def draw_on_bare_x(cls):
        """The content, and each control's place in it, on an X server with Xfce's settings but no
        window manager, the focus on "Wunsch 1" and the pointer away, as in the test."""
        import pyatspi
        bare = Xfce(session, window_manager=False)
        try:
            process = bare.start(os.environ["KALMIRODE_PROGRAM"])
            window = bare.find_window("Kalmirode")
            bare.focus(window)
            bare.point_aside()
            accessible = desktop.accessible_window(process)
            wunsch_1 = next(child for child in accessible if child.name == "Wunsch 1")
            bare.key("Tab")
            if not desktop.wait_until(lambda: wunsch_1.getState().contains(pyatspi.STATE_FOCUSED), 10):
                raise AssertionError("Tab did not reach Wunsch 1 on the bare X server")
            picture = wayland.Picture.from_ppm(subprocess.run(
                ["import", "-window", hex(window), "-depth", "8", "ppm:-"], env=bare.env, check=True,
                capture_output=True).stdout)
            return picture, places(accessible, bare.content(bare.window(window)))
        finally:
            bare.close()

    def test_the_window_as_a_pupil_sees_it(self):
        self.assertEqual((self.reference.width, self.reference.height), CONTENT)
        self.desktop.point_aside()
        # The tale's text cursor blinks; the focus frame of a button holds still.
        self.tab_to("Wunsch 1")
        content = self.desktop.content(self.window)
        frame = self.desktop.frame(self.window)

        def shown():
            return self.desktop.screenshot().crop(*content)

        if not desktop.wait_until(lambda: shown().pixels == self.reference.pixels, 10):
            self.keep_pictures(reference=self.reference, content=shown())
            self.fail("the content differs from the bare X server's")
        picture = self.desktop.screenshot().crop(*frame)
        self.keep_pictures(window=picture)
        self.assertEqual(places(self.accessible, content), self.reference_places)
        window = shown()
        for name, extents in self.reference_places.items():
            if name in CAPTIONS:
                self.assertEqual(read_lines(window.crop(*extents)), [CAPTIONS[name]], name)
            if name in FIELDS:
                text = next(child for child in self.accessible if child.name == name).queryText()
                last = text.getText(0, text.characterCount).splitlines()[-1]
                self.assertEqual(read_lines(window.crop(*extents))[-1], last, name)
        self.assertQuiet()


class TwiceTheScaleTest(XfceTestCase):
    """Xfce at 200 %, as a pupil with a high-DPI screen sets it in Xfce's appearance settings: fonts
    at 192 DPI, which xfsettingsd hands to programs as the Xft.dpi resource and from which Qt takes
    a scale of two. The whole window twice as large in pixels, its texts whole. The screen is large
    enough for the window at that size."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Xfce(session, settings=[("xsettings", "/Xft/DPI", 192)], screen=(2560, 1600))
        cls.addClassCleanup(cls.desktop.close)

    def test_the_window_twice_as_large_and_its_texts_whole(self):
        self.assertEqual(self.desktop.setting("xsettings", "/Xft/DPI"), "192")
        content = self.desktop.content(self.window)
        self.assertEqual(content[2:], (2 * CONTENT[0], 2 * CONTENT[1]))
        # The window, twice as large, covers the usual place aside; the screen's corner is free.
        self.desktop.point_aside((2550, 1590))
        self.assertTrue(desktop.wait_until(
            lambda: self.desktop.screenshot().crop(*content).bounds_of(wayland.BLUE) is not None, 10),
            "the window's blue title does not show")
        screen = self.desktop.screenshot()
        self.assertGreater(screen.crop(*content).bounds_of(wayland.BLUE)[2], 2 * 440,
                           "the title is not drawn twice as large")
        assert_texts_whole(self, self.desktop.screenshot, content, 2)
        self.assertQuiet()


def places(accessible, content):
    """Each control's name and its place in the window's content, as (x, y, width, height)."""
    import pyatspi
    x, y, _, _ = content
    found = {}
    for child in accessible:
        left, top, width, height = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        found[child.name] = (left - x, top - y, width, height)
    return found


if __name__ == "__main__":
    unittest.main()
