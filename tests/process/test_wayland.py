"""The real program on the Wayland desktops schools install, with Qt's Wayland plugin: the
compositor named in KALMIRODE_COMPOSITOR (sway, labwc or gnome-shell) is started headless by the
test, keys and the mouse come through the compositor's own input, the close box is the frame's
button clicked or the compositor's close request, and the list is read from outside as a screen
reader reads it. GNOME runs with its settings portal, as a pupil's session has it, and without."""

import os
import re
import subprocess
import tempfile
import time
import unittest

import desktop
import wayland
from program import APP_ID, BOUNDED_RUN, CLOSE_BUTTON, CONTENT, CONTINUATION, LIST, OPENING, WUNSCH_1, WUNSCH_2

COMPOSITORS = {"sway": wayland.Sway, "labwc": wayland.Labwc, "gnome-shell": wayland.GnomeShell}
TAB_ROUND = ["Wunsch 1", "Wunsch 2", "Ausgabe der Wünsche", "Hilfe bei Problemen", "Close (Schließen)",
             "Märchen von der Wunschfee"]
# How many lines a notch of the wheel moves the list (Qt's default).
LINES_PER_NOTCH = 3
# The colour of a tooltip's ground (Qt's palette).
TOOLTIP = b"\xff\xff\xdc"


session = None


def setUpModule():
    """One D-Bus session for all: the accessibility client stays bound to the first bus it meets."""
    global session
    session = wayland.Session()
    unittest.addModuleCleanup(session.close)
    desktop.listen_on(session)


class WaylandTestCase(unittest.TestCase):
    """One compositor for the tests of a class, the program started anew for each test."""

    # On GNOME: whether the desktop's settings portal runs, as in a pupil's session.
    settings_portal = True
    # The screen's scale, as the desktop's display settings set it.
    scale = 1

    @classmethod
    def setUpClass(cls):
        cls.compositor = COMPOSITORS[os.environ["KALMIRODE_COMPOSITOR"]](session, scale=cls.scale)
        cls.addClassCleanup(cls.compositor.close)
        if cls.settings_portal and isinstance(cls.compositor, wayland.GnomeShell):
            cls.compositor.start_settings_portal()

    def setUp(self):
        self.start_program()

    def start_program(self):
        """Starts the program and waits until its window has the keyboard."""
        self.errors = tempfile.TemporaryFile()
        self.addCleanup(self.errors.close)
        self.process = self.compositor.start(os.environ["KALMIRODE_PROGRAM"], stderr=self.errors)
        self._origin = None
        self.addCleanup(self.end_program)
        self.window = desktop.accessible_window(self.process)
        self.output = desktop.accessible_child(self.window, "list")
        self.assertTrue(desktop.wait_until(lambda: self.focused() == ["Märchen von der Wunschfee"], 10),
                        "the window did not get the keyboard")

    def end_program(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def assertQuiet(self):
        """Nothing on standard error: no warning from Qt's Wayland plugin or the program."""
        self.errors.seek(0)
        said = self.errors.read().decode(errors="replace").splitlines()
        self.assertEqual([line for line in said if line not in self.compositor.test_noise], [])

    def focused(self):
        import pyatspi
        return [child.name for child in self.window if child.getState().contains(pyatspi.STATE_FOCUSED)]

    def tab_to(self, name):
        deadline = time.monotonic() + 30
        while self.focused() != [name] and time.monotonic() < deadline:
            before = self.focused()
            self.compositor.key("Tab")
            self.assertTrue(desktop.wait_until(lambda: self.focused() != before, 5), f"Tab stayed on {before}")
        self.assertEqual(self.focused(), [name], "Tab went round without reaching it")

    def count(self):
        """How many lines the list holds; -1 once the program has left the bus."""
        from gi.repository import GLib
        try:
            return self.output.childCount
        except GLib.Error:
            return -1

    def lines(self):
        return desktop.lines_of(self.output)

    def keep_pictures(self, **pictures):
        """Writes the pictures into the folder KALMIRODE_PICTURES names, if any, to be looked at."""
        folder = os.environ.get("KALMIRODE_PICTURES")
        for name, picture in pictures.items() if folder else ():
            with open(os.path.join(folder, f"{self.compositor.name}-{name}.ppm"), "wb") as file:
                file.write(picture.to_ppm())

    def content_origin(self):
        """Where the program's window shows its content on the screen, found once: it stays."""
        if self._origin is None:
            self._origin = self.compositor.content_origin()
        return self._origin

    def click(self, x, y):
        """Clicks with the mouse at a point of the window's content."""
        left, top = self.content_origin()
        self.compositor.click_at(left + x, top + y)

    def click_the_frames_close_button(self):
        """Clicks the close button of the frame, where a pupil sees it."""
        self.compositor.click_at(*self.compositor.frame_close_button(self.content_origin()))


class LessonTest(WaylandTestCase):
    def test_the_window_as_the_compositor_holds_it(self):
        windows = self.compositor.windows()
        self.assertEqual([(w["app_id"], w["title"]) for w in windows], [(APP_ID, "Kalmirode")])
        frame = windows[0]["frame"]
        if frame is not None:
            # The frame holds the content and no more than a title bar and borders around it.
            self.assertGreaterEqual(frame[2], CONTENT[0])
            self.assertGreaterEqual(frame[3], CONTENT[1])
            self.assertLess(frame[2], CONTENT[0] + 20)
            self.assertLess(frame[3], CONTENT[1] + 60)
        size = self.window.queryComponent().getSize()
        self.assertEqual(size, CONTENT)
        self.assertQuiet()

    def test_the_tab_round_and_space_on_wunsch_2(self):
        assert_tab_round(self, self.compositor.key)
        self.tab_to("Wunsch 2")
        self.compositor.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == len(BOUNDED_RUN), 30))
        self.assertEqual(self.lines(), BOUNDED_RUN)
        self.assertQuiet()

    def test_a_key_during_a_pause_nests_a_run_as_one_block(self):
        self.tab_to("Wunsch 2")
        self.compositor.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 10, 10))
        self.compositor.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == 2 * len(BOUNDED_RUN), 40))
        assert_nested_as_one_block(self, self.lines())
        self.assertQuiet()


class MouseTest(WaylandTestCase):
    """The lesson by mouse: clicks, the wheel and a tooltip, through the compositor's pointer."""

    def first_visible_line(self):
        """The first line that shows whole at the top of the list."""
        import pyatspi
        return next(i for i in range(self.output.childCount)
                    if self.output.getChildAtIndex(i).queryComponent().getExtents(pyatspi.WINDOW_COORDS).y >= LIST[1])

    def test_clicks_on_wunsch_2_write_a_run_and_nest_one_in_a_pause_and_the_wheel_scrolls(self):
        self.click(*WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 10, 10))
        self.click(*WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == 2 * len(BOUNDED_RUN), 40))
        assert_nested_as_one_block(self, self.lines())

        self.assertEqual(self.first_visible_line(), 0)
        left, top = self.content_origin()
        self.compositor.pointer_to(left + LIST[0] + LIST[2] // 2, top + LIST[1] + LIST[3] // 2)
        self.compositor.wheel(2)
        self.assertTrue(desktop.wait_until(lambda: self.first_visible_line() == 2 * LINES_PER_NOTCH, 5),
                        f"the list shows line {self.first_visible_line()} first")
        self.compositor.wheel(-1)
        self.assertTrue(desktop.wait_until(lambda: self.first_visible_line() == LINES_PER_NOTCH, 5),
                        f"the list shows line {self.first_visible_line()} first")
        self.assertQuiet()

    def test_a_click_on_wunsch_1_starts_the_endless_wish(self):
        self.click(*WUNSCH_1)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 4, 10))
        lines = self.lines()
        self.assertEqual(lines, [OPENING] + [CONTINUATION] * (len(lines) - 1))
        self.assertQuiet()

    def test_resting_on_a_line_shows_who_wrote_it_beside_it(self):
        self.click(*WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == len(BOUNDED_RUN), 20))
        # The line for 19, as the list places it in the window.
        import pyatspi
        line = self.output.getChildAtIndex(2).queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        left, top = self.content_origin()
        self.compositor.pointer_to(left + line.x + 40, top + line.y + line.height // 2)
        self.assertTrue(desktop.wait_until(lambda: self.tooltip(), 10), "no tooltip came")
        self.assertEqual(self.tooltip().split("\n")[:3], ["Geschrieben von Wunsch2(Alter = 19), Ebene 2",
                                               "Lauf 1, gestartet durch einen Klick",
                                               "Der Aufruf ist beendet: er ist zurückgekehrt."])
        self.assertTrue(desktop.wait_until(lambda: self.compositor.screenshot().bounds_of(TOOLTIP), 5),
                        "the tooltip is not on the screen")
        screen = self.compositor.screenshot()
        box = x, y, width, height = screen.bounds_of(TOOLTIP)
        self.keep_pictures(tooltip=screen.crop(left, top, CONTENT[0], CONTENT[1]))
        # Inside the screen, below the line and not over it, starting beside the pointer.
        self.assertTrue(0 <= x and x + width <= wayland.SCREEN[0] and y + height <= wayland.SCREEN[1], box)
        line_bottom = top + line.y + line.height
        self.assertTrue(line_bottom <= y <= line_bottom + 2 * line.height, (box, line_bottom))
        self.assertTrue(left + LIST[0] <= x <= left + LIST[0] + LIST[2], (box, left))
        self.assertQuiet()

    def tooltip(self):
        """The text of the program's tooltip, if one shows."""
        import pyatspi
        for child in self.window.parent:
            if child.getRole() == pyatspi.ROLE_TOOL_TIP and child.getState().contains(pyatspi.STATE_SHOWING):
                return child.name
        return None


class PictureTest(WaylandTestCase):
    """The whole window as a pupil sees it: the frame with the program's name in its title bar, and
    the content as the program draws it on X11, whole and untouched by the frame."""

    def reference(self):
        """The window's content as the same program, on the same session and desktop settings,
        draws it under a frame that another program draws: on X11, or for GNOME on sway, since
        on GNOME Qt reads the desktop's font from its settings on Wayland and from the X server's
        on X11. The focus is on "Wunsch 1", as here."""
        import pyatspi
        if self.compositor.desktop_name == "GNOME":
            other = wayland.Sway(session)
            self.addCleanup(other.close)
            other.env["XDG_CURRENT_DESKTOP"] = self.compositor.desktop_name
            process = other.start(os.environ["KALMIRODE_PROGRAM"])
            accessible = desktop.accessible_window(process)
            other.key("Tab")
        else:
            other = desktop.Desktop(session)
            self.addCleanup(other.close)
            other.env["XDG_CURRENT_DESKTOP"] = self.compositor.desktop_name
            process = other.start(os.environ["KALMIRODE_PROGRAM"])
            window = other.find_window("Kalmirode")
            other.focus(window)
            accessible = desktop.accessible_window(process)
            other.key("Tab")
        self.assertTrue(desktop.wait_until(lambda: accessible.getChildAtIndex(2).getState().contains(
            pyatspi.STATE_FOCUSED), 10))
        if isinstance(other, wayland.Sway):
            picture = other.screenshot().crop(*other.windows()[0]["content"])
        else:
            picture = wayland.Picture.from_ppm(subprocess.run(
                ["import", "-window", hex(window), "-depth", "8", "ppm:-"], env=other.env, check=True,
                capture_output=True).stdout)
        self.assertEqual((picture.width, picture.height), CONTENT)
        return picture

    def test_on_gnome_the_frame_that_draws_a_close_button(self):
        """Qt 6.8 draws GNOME's look where GNOME's settings portal names the frame's buttons; Qt 6.4
        has only its plain frame."""
        if not isinstance(self.compositor, wayland.GnomeShell):
            self.skipTest("Qt draws the frame on GNOME only")
        self.assertEqual(self.compositor.frame(), "Adwaita" if qt_version() >= (6, 8) else "plain")

    def test_the_window_as_a_pupil_sees_it(self):
        # The tale's text cursor blinks; the focus frame of a button holds still.
        self.tab_to("Wunsch 1")
        reference = self.reference()
        if not desktop.wait_until(lambda: self.compositor.screenshot().find(reference), 10):
            self.keep_pictures(reference=reference, screen=self.compositor.screenshot())
            self.fail("the screen never showed the window's content whole")
        screen = self.compositor.screenshot()
        x, y = screen.find(reference)
        frame = self.compositor.frame_around((x, y, *CONTENT))
        self.keep_pictures(window=screen.crop(*frame))
        assert_texts_whole(self, self.compositor.screenshot, (x, y), 1)
        title_bar = screen.crop(frame[0], frame[1], frame[2], y - frame[1])
        # The title among what else the bar shows (an icon, buttons), which OCR reads as it may.
        self.assertIn("Kalmirode", read_text(title_bar).split())
        self.assertQuiet()


class TwiceTheScaleTest(WaylandTestCase):
    """A high-DPI screen at 200 %: the whole window twice as large in pixels, its texts whole."""

    scale = 2

    def test_the_texts_show_whole(self):
        origin = self.content_origin()
        screen = self.compositor.screenshot()
        self.assertEqual((screen.width, screen.height), (2 * wayland.SCREEN[0], 2 * wayland.SCREEN[1]))
        self.assertGreater(screen.bounds_of(wayland.BLUE)[2], 2 * 440, "the title is not drawn twice as large")
        assert_texts_whole(self, self.compositor.screenshot, origin, 2)
        self.assertQuiet()


def assert_nested_as_one_block(test, lines):
    """A run started in a pause of another: its 74 lines as one block inside the other's 74."""
    inner = lines.index(OPENING, 1)
    test.assertEqual(lines[inner:inner + len(BOUNDED_RUN)], BOUNDED_RUN)
    test.assertEqual(lines[:inner] + lines[inner + len(BOUNDED_RUN):], BOUNDED_RUN)


def assert_tab_round(test, key):
    """Tab, typed with `key`, visits every control in the window's order and comes back round."""
    visited = []
    for _ in TAB_ROUND:
        before = test.focused()
        key("Tab")
        test.assertTrue(desktop.wait_until(lambda: test.focused() != before, 5), f"Tab stayed on {before}")
        visited += test.focused()
    test.assertEqual(visited, TAB_ROUND)


def assert_texts_whole(test, screenshot, content, scale, timeout=30):
    """Each text field shows its text down to its last line, whatever font the desktop gives it:
    read by OCR in the field's place on screenshots, for the window's content at `content`. The
    desktop may hand the program its font a while after the window shows, and the fields are
    fitted to it then: what is read must be whole by the deadline."""
    expected = ["sich, was er wünschen soll ...", "beenden"]
    deadline = time.monotonic() + timeout
    while True:
        screen = screenshot()
        read = []
        for field in ((12, 45, 692, 275), (377, 376, 239, 152)):
            shown = screen.crop(content[0] + field[0] * scale, content[1] + field[1] * scale,
                                field[2] * scale, field[3] * scale)
            read.append((read_lines(shown) or [""])[-1])
        if read == expected or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    test.assertEqual(read, expected, "the last lines of the tale and of the help text")


class WithoutSettingsPortalTest(WaylandTestCase):
    """GNOME without its settings portal, as on a trimmed school image or while the portal is slow
    to start: Qt 6.8's GNOME-like frame would show no button, so the program takes Qt's plain
    frame, whose close button the pupil clicks."""

    settings_portal = False

    @classmethod
    def setUpClass(cls):
        if os.environ["KALMIRODE_COMPOSITOR"] != "gnome-shell":
            raise unittest.SkipTest("only on GNOME does the frame depend on the settings portal")
        super().setUpClass()

    def test_the_plain_frame_and_its_close_button(self):
        self.assertEqual(self.compositor.frame(), "plain")
        self.click_the_frames_close_button()
        self.assertEqual(desktop.wait_for_exit(self.process, 5), 0)
        self.assertQuiet()


def qt_version():
    """The version of the Qt that the program loads, as (major, minor)."""
    libraries = subprocess.run(["ldd", os.environ["KALMIRODE_PROGRAM"]], check=True, capture_output=True,
                               text=True).stdout
    library = os.path.realpath(re.search(r"libQt6Core\.so\.6 => (\S+)", libraries).group(1))
    return tuple(int(number) for number in library.rsplit(".so.", 1)[1].split(".")[:2])


def read_lines(picture):
    """The lines of text in a picture as OCR reads them, in German: enlarged and black and white."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "text.ppm")
        with open(path, "wb") as file:
            file.write(picture.to_ppm())
        subprocess.run(["convert", path, "-colorspace", "gray", "-resize", "400%", "-threshold", "50%",
                        path + ".png"], check=True)
        said = subprocess.run(["tesseract", path + ".png", "-", "-l", "deu", "--psm", "6"], check=True,
                              capture_output=True, text=True).stdout
    return [" ".join(line.split()) for line in said.splitlines() if line.strip()]


def read_text(picture):
    """The words in a picture as OCR reads them. OCR wants dark print on light paper, large: the
    picture is enlarged, made black and white, and turned over if its ground is dark."""
    dark = sum(picture.pixels) < 128 * len(picture.pixels)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "text.ppm")
        with open(path, "wb") as file:
            file.write(picture.to_ppm())
        subprocess.run(["convert", path, "-colorspace", "gray", "-resize", "400%", *(["-negate"] if dark else []),
                        "-threshold", "50%", path + ".png"], check=True)
        said = subprocess.run(["tesseract", path + ".png", "-", "--psm", "7"], check=True, capture_output=True,
                              text=True).stdout
    return " ".join(said.split())


class CloseTest(WaylandTestCase):
    """Every way to close the window ends the program at rest, after a bounded run, and never
    during the endless wish: the frame's close button clicked where the pupil sees it, the
    compositor's close request (which Qt's Wayland plugin may hand on at once, inside a run's pause,
    or queue), the Close button clicked, and Alt+C."""

    def ways(self):
        """The ways to close the window on this desktop: sway's frames have no close button."""
        frame = ("frame's close button",) if self.compositor.frame_has_close_button else ()
        return frame + ("close request", "Close button", "Alt+C")

    def close(self, way):
        if way == "frame's close button":
            self.click_the_frames_close_button()
        elif way == "close request":
            self.compositor.request_close()
        elif way == "Close button":
            self.click(*CLOSE_BUTTON)
        else:
            self.compositor.key("alt+c")

    def test_at_rest_ends_the_program(self):
        for way in self.ways():
            with self.subTest(way):
                if self.process.poll() is not None:
                    self.start_program()
                self.close(way)
                self.assertEqual(desktop.wait_for_exit(self.process, 5), 0)
                self.assertQuiet()

    def test_during_a_bounded_run_ends_it_right_after_the_run(self):
        for way in self.ways():
            with self.subTest(way):
                if self.process.poll() is not None:
                    self.start_program()
                self.tab_to("Wunsch 2")
                self.compositor.key("space")
                self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 10, 10))
                self.close(way)
                # The run goes on to its end, which is the last thing the program does: the count
                # of lines is read until it ends (a program leaving the bus counts -1).
                self.assertIsNone(desktop.wait_for_exit(self.process, 0.5), "ended before the run was done")
                count = 0
                deadline = time.monotonic() + 30
                while self.process.poll() is None and time.monotonic() < deadline:
                    count = max(count, self.count())
                    time.sleep(0.01)
                self.assertEqual(desktop.wait_for_exit(self.process, 0), 0, "did not end within 30 s of the close")
                self.assertGreaterEqual(count, len(BOUNDED_RUN) - 1, "ended before the run was done")
                self.assertQuiet()

    def test_during_the_endless_wish_never(self):
        self.tab_to("Wunsch 1")
        self.compositor.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 3, 10))
        for way in self.ways():
            with self.subTest(way):
                self.close(way)
                count = self.output.childCount
                self.assertIsNone(desktop.wait_for_exit(self.process, 2), "the endless wish was stopped")
                self.assertGreater(self.output.childCount, count)
        self.assertEqual(set(self.lines()[1:]), {" der Wunsch in Erfüllung geht, dass ..."})
        self.assertQuiet()
        # The teacher's way out, which works on every desktop: `pkill kalmirode` in a terminal
        # (here only among the test's own programs).
        subprocess.run(["pkill", "--exact", "--parent", str(os.getpid()), "kalmirode"], check=True)
        self.assertIsNotNone(desktop.wait_for_exit(self.process, 10))


if __name__ == "__main__":
    unittest.main()
