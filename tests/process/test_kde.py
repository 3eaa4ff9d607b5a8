"""The real program on KDE Plasma 6 as a pupil meets it: KWin, Plasma's compositor, draws the
window's Breeze frame, and the program runs on Wayland with the environment a Plasma session gives
every program, so that KDE's platform theme hands it the Breeze widget style, Breeze's colours and
KDE's fonts. KWin runs headless in an X server of its own (its nested backend): the pointer and keys
the test gives that X server reach KWin as a mouse's and a keyboard's do, and the screen is read
back from it. The window is read from KWin through KWin's scripting, and the list from outside as a
screen reader reads it."""

import json
import os
import re
import shutil
import subprocess
import unittest

import Xlib.X
import Xlib.display
import Xlib.ext.xtest

import desktop
import wayland
from program import APP_ID, CONTENT, LIST
from on_a_desktop import (Closing, DesktopTestCase, LessonByHand, assert_texts_whole, assert_title_shows, read_text,
                          wheel_buttons)

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
ICON_SIZES = (16, 32, 48, 64, 128, 256)
# What a Plasma session (startplasma) sets for every program it starts.
PLASMA_SESSION = dict(XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true", KDE_SESSION_VERSION="6",
                      QT_QPA_PLATFORMTHEME="kde")
# What Qt draws the window with on Plasma: KDE's platform theme, the Breeze style, and the fonts,
# Arial's stand-in for the title and the buttons, which set Arial, and KDE's font for the rest.
PLASMA_FILES = {"platformthemes": ["KDEPlasmaPlatformTheme6.so"], "styles": ["breeze6.so"],
                "fonts": ["LiberationSans-Regular.ttf", "NotoSans-Regular.ttf"]}
# Breeze's window colour (Breeze Light, Plasma's default colour scheme) and the font KDE's platform
# theme gives programs when the pupil has chosen none.
BREEZE_WINDOW = (239, 240, 241)
KDE_FONT = "Noto Sans"
# Each control's place in the window's content, as the layout has it: (x, y, width, height).
PLACES = {"Märchen von der Wunschfee": (12, 45, 692, 275), "Wunsch 1": (15, 337, 163, 32),
          "Wunsch 2": (199, 336, 157, 32), "Ausgabe der Wünsche": LIST,
          "Hilfe bei Problemen": (377, 376, 239, 152), "Close (Schließen)": (386, 543, 122, 35)}
# The buttons' captions as they show, read by OCR (the close button's cross as an X).
CAPTIONS = {"Wunsch 1": "Wunsch 1", "Wunsch 2": "Wunsch 2", "Close (Schließen)": "X Close"}
# Where the pointer rests away from the window, so that Breeze draws no control as hovered.
ASIDE = (5, wayland.SCREEN[1] - 5)


session = None


def setUpModule():
    """One D-Bus session for all: the accessibility client stays bound to the first bus it meets."""
    global session
    session = wayland.Session()
    unittest.addModuleCleanup(session.close)
    desktop.listen_on(session)


class KWin(wayland.Compositor):
    """KWin on Wayland in an X server of its own, which stands in for the screen, mouse and keyboard:
    KWin takes that X server's pointer and keyboard as its input devices and draws its screen into
    it. (Its headless backend, --virtual, takes no input but from privileged clients, and draws
    without OpenGL where there is no GPU, which KWin's own screenshots need.) The program is
    installed for the desktop's user (its desktop entry and icons in ~/.local/share), as its package
    installs it for everyone, so that KWin finds its icon by its app id."""

    name = "kwin"
    desktop_name = "KDE"

    def configure(self):
        read_end, write_end = os.pipe()
        self.screen = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "{}x{}x24".format(*self.pixels()),
             "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
        self._processes.append(self.screen)
        os.close(write_end)
        with os.fdopen(read_end) as display_number:
            self.display = ":" + display_number.readline().strip()
        share = os.path.join(self.home, ".local", "share")
        os.makedirs(os.path.join(share, "applications"))
        shutil.copy(os.path.join(RESOURCES, f"{APP_ID}.desktop"), os.path.join(share, "applications"))
        for size in ICON_SIZES:
            folder = os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps")
            os.makedirs(folder)
            shutil.copy(os.path.join(RESOURCES, "icons", "hicolor", f"{size}x{size}", "apps", "kalmirode.png"),
                        os.path.join(folder, f"{APP_ID}.png"))
        self._scripts = 0
        if self.scale != 1:
            # KWin's --scale only sizes its screen in the X server's pixels: the scale it draws at
            # comes from its store of the screens' settings, which for a new screen picks one by its
            # size in millimetres, and the nested screen has none, so 100 %. The scale is stored
            # there for the nested screen, as Plasma's display settings store a pupil's.
            pixels = self.pixels()
            os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
            with open(os.path.join(self.home, ".config", "kwinoutputconfig.json"), "w") as file:
                json.dump([{"name": "outputs", "data": [
                               {"connectorName": "X11-0", "scale": self.scale,
                                "mode": {"width": pixels[0], "height": pixels[1], "refreshRate": 60000}}]},
                           {"name": "setups", "data": [
                               {"lidClosed": False, "outputs": [
                                   {"enabled": True, "outputIndex": 0, "position": {"x": 0, "y": 0},
                                    "priority": 0}]}]}], file)

    def environment(self):
        return dict(DISPLAY=self.display)

    def command(self):
        # No screen locker and no activities: a session's own services, which a test has no use for.
        return ["kwin_wayland", "--x11-display", self.display, "--width", str(wayland.SCREEN[0]),
                "--height", str(wayland.SCREEN[1]), "--scale", str(self.scale), "--no-lockscreen",
                "--no-kactivities"]

    def pixels(self):
        """The screen's size in its pixels: KWin draws its screen, scaled, into that many of the X
        server's."""
        return wayland.SCREEN[0] * self.scale, wayland.SCREEN[1] * self.scale

    def ready(self, timeout=60):
        from gi.repository import Gio
        self._bus = Gio.DBusConnection.new_for_address_sync(
            self.session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        if not desktop.wait_until(lambda: self.process.poll() is not None or self._call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "(s)",
                "org.kde.KWin")[0], timeout, interval=0.1):
            self.fail(f"did not come on the bus in {timeout} s")
        if self.process.poll() is not None:
            self.fail(f"ended (status {self.process.returncode})")
        self.x = Xlib.display.Display(self.display)
        # The program's settings are the desktop user's, as a program's are in a session: none yet,
        # so KDE's defaults.
        self.env.update(PLASMA_SESSION, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))

    def close(self):
        if getattr(self, "x", None) is not None:
            self.x.close()
            self.x = None
        super().close()

    def _call(self, name, path, interface, method, signature=None, *arguments):
        from gi.repository import GLib
        return self._bus.call_sync(name, path, interface, method,
                                   GLib.Variant(signature, arguments) if signature else None,
                                   None, 0, 10000, None).unpack()

    def script(self, source):
        """What a KWin script gives to report(), in order: the script runs in KWin's scripting, as
        Plasma's own scripts do, and prints each value on KWin's output."""
        self._scripts += 1
        name = f"kalmirode-test-{self._scripts}"
        path = os.path.join(self.home, f"{name}.js")
        with open(path, "w") as file:
            file.write(f"function report(value) {{ console.info({json.dumps(name)} + ' ' + JSON.stringify(value)); }}\n"
                       + source)
        os.chmod(path, 0o644)
        number, = self._call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "(ss)", path, name)
        try:
            # KWin answers once the script has run.
            self._call("org.kde.KWin", f"/Scripting/Script{number}", "org.kde.kwin.Script", "run")
        finally:
            self._call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "(s)", name)
        with open(self.log_path) as log:
            return [json.loads(line.split(name + " ", 1)[1]) for line in log if name + " " in line]

    def windows(self):
        """Each normal window KWin manages: its app id (the desktop entry it names), its title, the
        name of the icon KWin shows for it, and where its frame and its content are on the screen."""
        found = self.script("""
            for (const window of workspace.windowList()) {
                if (!window.normalWindow) continue;
                const f = window.frameGeometry, c = window.clientGeometry;
                report({app_id: window.desktopFileName, resource_class: window.resourceClass,
                        title: window.caption, icon: String(window.icon), pid: window.pid,
                        frame: [f.x, f.y, f.width, f.height], content: [c.x, c.y, c.width, c.height]});
            }
        """)
        for window in found:
            # KWin holds the icon as a QIcon, which the script sees as Qt prints it: its name, then
            # the sizes it has pictures of.
            printed = window["icon"]
            window["icon"] = re.search(r'QIcon\("([^"]*)"', printed).group(1)
            window["icon_sizes"] = sorted({(int(width), int(height)) for width, height
                                           in re.findall(r"QSize\((\d+), (\d+)\)", printed)})
            window["frame"], window["content"] = tuple(window["frame"]), tuple(window["content"])
        return found

    def screenshot(self):
        """The whole screen, as KWin last drew it into its X server."""
        width, height = self.pixels()
        data = self.x.screen().root.get_image(0, 0, width, height, Xlib.X.ZPixmap, 0xffffffff).data
        pixels = bytearray(width * height * 3)
        for colour in range(3):
            pixels[colour::3] = data[2 - colour::4]
        return wayland.Picture(width, height, bytes(pixels))

    def pointer_to(self, x, y):
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.MotionNotify, x=x, y=y)
        self.x.sync()

    def click_at(self, x, y, button=1):
        """Clicks with the mouse at a point on the screen."""
        self.pointer_to(x, y)
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.ButtonPress, button)
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.ButtonRelease, button)
        self.x.sync()

    def key(self, *keys):
        """Types keys such as "Tab", "space" or "alt+c" on the keyboard, into the window that has
        the focus."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=dict(os.environ, DISPLAY=self.display),
                       check=True)


def close_button(title_bar):
    """The middle of the close button in a Breeze title bar, as (x, y) in it: Breeze puts the close
    button last on the right, its cross the rightmost dark ink across the bar's middle (the bar's
    rounded corners, dark where the screen shows through, lie above and below that)."""
    def dark(x, y):
        return sum(title_bar.row(y, x, 1)) < 3 * 128

    middle = range(title_bar.height // 3, 2 * title_bar.height // 3)
    columns = [x for x in range(title_bar.width) if any(dark(x, y) for y in middle)]
    right = left = max(columns)
    while left - 1 in columns or left - 2 in columns:
        left -= 1 if left - 1 in columns else 2
    rows = [y for y in range(title_bar.height) if any(dark(x, y) for x in range(left, right + 1))]
    return (left + right) // 2, (min(rows) + max(rows)) // 2


class KdeTestCase(DesktopTestCase):
    """One KWin for the tests of a class, the program started anew for each test."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = KWin(session)
        cls.addClassCleanup(cls.desktop.close)

    def window_shown(self):
        windows = [window for window in self.desktop.windows() if window["pid"] == self.process.pid]
        self.assertEqual(len(windows), 1, windows)
        self.window = windows[0]
        # KWin may give a new window the keyboard before it has drawn it: for a moment (50 ms, seen
        # on the first window of a KWin just started) the screen's black shows where it goes.
        x, y, width, height = (n * self.desktop.scale for n in self.window["content"])
        self.assertTrue(desktop.wait_until(
            lambda: tuple(self.desktop.screenshot().row(y + height - 5, x + width - 5, 1)) != (0, 0, 0), 10,
            interval=0.1), "KWin did not draw the window")

    def click(self, point):
        """Clicks at a point of the window's content, where KWin put the window."""
        x, y, _, _ = self.window["content"]
        self.desktop.click_at(x + point[0], y + point[1])

    def wheel(self, point, notches):
        x, y, _, _ = self.window["content"]
        for button in wheel_buttons(notches):
            self.desktop.click_at(x + point[0], y + point[1], button)


class LessonTest(LessonByHand, KdeTestCase):
    def test_the_window_as_kwin_holds_it(self):
        self.assertEqual((self.window["app_id"], self.window["resource_class"], self.window["title"]),
                         (APP_ID, APP_ID, "Kalmirode"))
        # KWin took the icon the program's desktop entry names, in every size installed, rather than
        # its stand-in for Wayland programs.
        self.assertEqual(self.window["icon"], APP_ID)
        self.assertEqual(self.window["icon_sizes"], [(size, size) for size in ICON_SIZES])
        x, y, width, height = self.window["content"]
        self.assertEqual((width, height), CONTENT)
        self.assertEqual(self.accessible.queryComponent().getSize(), CONTENT)
        # Breeze's frame: a title bar above the content, and a border of a pixel at most around it.
        left, top, frame_width, frame_height = self.window["frame"]
        self.assertTrue(0 <= x - left <= 1 and 20 <= y - top <= 60 and 0 <= left + frame_width - x - width <= 1
                        and 0 <= top + frame_height - y - height <= 1, (self.window["frame"], self.window["content"]))
        assert_title_shows(self, self.desktop.screenshot, (left, top, frame_width, y - top))
        self.assertQuiet()


class CloseTest(Closing, KdeTestCase):
    """The close button in KWin's Breeze frame, clicked with the pointer."""

    def ways(self):
        return ("close button",)

    def close(self, way):
        x, y, _, _ = self.window["content"]
        left, top, width, _ = self.window["frame"]
        button = close_button(self.desktop.screenshot().crop(left, top, width, y - top))
        self.desktop.click_at(left + button[0], top + button[1])


class LookTest(KdeTestCase):
    """What Plasma changes in the window: the Breeze style and colours and KDE's font, through KDE's
    platform theme; with them every control keeps its place and every caption and text shows whole."""

    def test_breeze_and_kdes_font_are_in_effect(self):
        # What the program has loaded, as its memory map shows: Qt loads a platform theme's or a
        # style's plugin only to use it, and FreeType maps the font files it draws with.
        loaded = {}
        with open(f"/proc/{self.process.pid}/maps") as maps:
            for line in maps:
                match = re.search(r"/qt6/plugins/(platformthemes|styles)/([^/\s]+)$|/fonts/.*/([^/\s]+)$", line)
                if match:
                    kind, file = (match.group(1), match.group(2)) if match.group(1) else ("fonts", match.group(3))
                    if file not in loaded.setdefault(kind, []):
                        loaded[kind].append(file)
        self.assertEqual({kind: sorted(files) for kind, files in loaded.items()}, PLASMA_FILES)
        tale = next(child for child in self.accessible if child.name == "Märchen von der Wunschfee").queryText()
        attributes = dict(attribute.split(":", 1) for attribute in tale.getAttributeRun(0, False)[0])
        # Qt names the family as CSS does, in quotes.
        self.assertEqual(attributes["family-name"], f'"{KDE_FONT}"')
        # The window's background in Breeze's colour, between the controls.
        x, y, width, height = self.window["content"]
        screen = self.desktop.screenshot()
        self.assertEqual(tuple(screen.row(y + height - 5, x + width - 5, 1)), BREEZE_WINDOW)
        self.assertQuiet()

    def test_every_control_in_its_place_and_whole(self):
        import pyatspi
        places = {}
        for child in self.accessible:
            places[child.name] = child.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        self.assertEqual({name: tuple(places[name]) for name in PLACES}, PLACES)
        self.desktop.pointer_to(*ASIDE)
        content = self.desktop.screenshot().crop(*self.window["content"])
        for name, caption in CAPTIONS.items():
            self.assertEqual(read_text(content.crop(*PLACES[name])), caption, name)
        # The tale's and the help text's last characters inside their fields: nothing cut off below.
        for name in ("Märchen von der Wunschfee", "Hilfe bei Problemen"):
            text = next(child for child in self.accessible if child.name == name).queryText()
            last = text.characterCount - 1
            _, top, _, height = text.getCharacterExtents(last, pyatspi.WINDOW_COORDS)
            field_top, field_height = PLACES[name][1], PLACES[name][3]
            field_bottom = field_top + field_height
            self.assertTrue(field_top <= top and top + height <= field_bottom,
                            f"{name}: its last line at {top}..{top + height}, the field {field_top}..{field_bottom}")
        self.assertQuiet()

    def test_the_window_as_a_pupil_sees_it(self):
        # The tale's text cursor blinks, and Breeze lights up what the pointer is over; the focus
        # frame of a button holds still.
        self.desktop.pointer_to(*ASIDE)
        self.tab_to("Wunsch 1")
        reference = self.reference()
        content = self.window["content"]
        if not desktop.wait_until(lambda: self.desktop.screenshot().crop(*content).pixels == reference.pixels, 10):
            self.keep_pictures(reference=reference, content=self.desktop.screenshot().crop(*content))
            self.fail("the content differs from the same program's on a bare X server")
        self.keep_pictures(window=self.desktop.screenshot().crop(*self.window["frame"]))
        self.assertQuiet()

    def reference(self):
        """The window's content as the same program, in the same Plasma session's environment, draws
        it on a bare X server, the focus on "Wunsch 1" as here: whole, and with no frame."""
        import pyatspi
        bare = desktop.Desktop(session)
        self.addCleanup(bare.close)
        bare.env.update(PLASMA_SESSION, XDG_CONFIG_HOME=self.desktop.env["XDG_CONFIG_HOME"])
        process = bare.start(os.environ["KALMIRODE_PROGRAM"])
        window = bare.find_window("Kalmirode")
        bare.focus(window)
        accessible = desktop.accessible_window(process)
        bare.key("Tab")
        self.assertTrue(desktop.wait_until(lambda: [child.name for child in accessible if child.getState().contains(
            pyatspi.STATE_FOCUSED)] == ["Wunsch 1"], 10), "Tab did not reach Wunsch 1 on the bare X server")
        picture = wayland.Picture.from_ppm(subprocess.run(
            ["import", "-window", hex(window), "-depth", "8", "ppm:-"], env=bare.env, check=True,
            capture_output=True).stdout)
        self.assertEqual((picture.width, picture.height), CONTENT)
        return picture


class TwiceTheScaleTest(KdeTestCase):
    """A high-DPI screen at 200 %, as Plasma's display settings scale it: the whole window twice as
    large in pixels, its texts whole."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = KWin(session, scale=2)
        cls.addClassCleanup(cls.desktop.close)

    def test_the_window_twice_as_large_and_its_texts_whole(self):
        # KWin holds the window in the screen's logical pixels, at its size at 100 %.
        self.assertEqual(self.window["content"][2:], CONTENT)
        self.desktop.pointer_to(*(2 * n for n in ASIDE))
        # Found by its blue title once KWin has drawn it.
        origin = self.desktop.content_origin()
        screen = self.desktop.screenshot()
        self.assertEqual((screen.width, screen.height), (2 * wayland.SCREEN[0], 2 * wayland.SCREEN[1]))
        self.assertGreater(screen.bounds_of(wayland.BLUE)[2], 2 * 440, "the title is not drawn twice as large")
        assert_texts_whole(self, self.desktop.screenshot, origin, 2)
        self.assertQuiet()


if __name__ == "__main__":
    unittest.main()
