"""The pupil's side of the desktop tests, the same on every desktop: the real program started anew
for each test on the desktop a test class starts once, what a pupil does with the keys and the mouse
and what they then find in the list, every way of closing the window, and the texts read off the
screen by OCR. Each desktop's test module says how its desktop is started, clicked and typed on."""

import os
import subprocess
import tempfile
import time
import unittest

import desktop
from program import BOUNDED_RUN, CONTINUATION, LIST, OPENING, WUNSCH_1, WUNSCH_2

TAB_ROUND = ["Wunsch 1", "Wunsch 2", "Ausgabe der Wünsche", "Hilfe bei Problemen", "Close (Schließen)",
             "Märchen von der Wunschfee"]
# How many lines a notch of the wheel moves the list (Qt's default, and KDE's).
LINES_PER_NOTCH = 3
# The wheel's buttons on X11: one press for each notch.
WHEEL_UP, WHEEL_DOWN = 4, 5


class DesktopTestCase(unittest.TestCase):
    """The program started anew for each test on `cls.desktop`, which a subclass starts once for
    its tests, and its window read from outside as a screen reader reads it (`self.accessible`,
    the list as `self.output`)."""

    def setUp(self):
        self.start_program()

    def start_program(self):
        """Starts the program and waits until its window has the keyboard."""
        self.errors = tempfile.TemporaryFile()
        self.addCleanup(self.errors.close)
        self.process = self.desktop.start(os.environ["KALMIRODE_PROGRAM"], stderr=self.errors)
        self.addCleanup(self.end_program)
        self.accessible = desktop.accessible_window(self.process)
        self.output = desktop.accessible_child(self.accessible, "list")
        # The desktop gives the new window the keyboard, and the program its tale.
        self.assertTrue(desktop.wait_until(lambda: self.focused() == ["Märchen von der Wunschfee"], 10),
                        "the window did not get the keyboard")
        self.window_shown()

    def window_shown(self):
        """What a desktop's tests read of the window once it shows and has the keyboard."""

    def end_program(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def keep_pictures(self, **pictures):
        """Writes the pictures into the folder KALMIRODE_PICTURES names, if any, to be looked at."""
        folder = os.environ.get("KALMIRODE_PICTURES")
        for name, picture in pictures.items() if folder else ():
            with open(os.path.join(folder, f"{self.desktop.name}-{name}.ppm"), "wb") as file:
                file.write(picture.to_ppm())

    def click(self, point):
        """Clicks with the mouse at a point of the window's content."""
        raise NotImplementedError

    def wheel(self, point, notches):
        """Turns the mouse wheel over a point of the window's content, down for positive notches."""
        raise NotImplementedError

    def noise(self):
        """What the desktop itself, not the program, writes on the program's standard error."""
        return ()

    def assertQuiet(self):
        """Nothing on standard error: no warning from Qt, the desktop's theme or the program."""
        self.errors.seek(0)
        said = self.errors.read().decode(errors="replace").splitlines()
        self.assertEqual([line for line in said if line not in self.noise()], [])

    def focused(self):
        import pyatspi
        return [child.name for child in self.accessible if child.getState().contains(pyatspi.STATE_FOCUSED)]

    def tab_to(self, name):
        deadline = time.monotonic() + 30
        while self.focused() != [name] and time.monotonic() < deadline:
            before = self.focused()
            self.desktop.key("Tab")
            self.assertTrue(desktop.wait_until(lambda: self.focused() != before, 5), f"Tab stayed on {before}")
        self.assertEqual(self.focused(), [name], "Tab went round without reaching it")

    def lines(self):
        return desktop.lines_of(self.output)

    def count(self):
        """How many lines the list holds; -1 once the program has left the bus."""
        from gi.repository import GLib
        try:
            return self.output.childCount
        except GLib.Error:
            return -1

    def first_visible_line(self):
        """The first line that shows whole at the top of the list."""
        import pyatspi
        return next(i for i in range(self.output.childCount)
                    if self.output.getChildAtIndex(i).queryComponent().getExtents(pyatspi.WINDOW_COORDS).y >= LIST[1])


class LessonByHand:
    """The lesson as a pupil starts it, by keys and by mouse: a run, a run nested in a pause, the
    endless wish, and the wheel over the list. Mixed into a desktop's DesktopTestCase."""

    def test_the_tab_round_and_space_on_wunsch_2(self):
        assert_tab_round(self, self.desktop.key)
        self.tab_to("Wunsch 2")
        self.desktop.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == len(BOUNDED_RUN), 30))
        self.assertEqual(self.lines(), BOUNDED_RUN)
        self.assertQuiet()

    def test_a_key_during_a_pause_nests_a_run_as_one_block(self):
        self.tab_to("Wunsch 2")
        self.desktop.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 10, 10))
        self.desktop.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == 2 * len(BOUNDED_RUN), 40))
        assert_nested_as_one_block(self, self.lines())
        self.assertQuiet()

    def test_a_click_during_a_pause_nests_a_run_as_one_block(self):
        self.click(WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 10, 10))
        self.click(WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == 2 * len(BOUNDED_RUN), 40))
        assert_nested_as_one_block(self, self.lines())
        self.assertQuiet()

    def test_a_click_on_wunsch_2_writes_its_run_and_the_wheel_scrolls_it(self):
        self.click(WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == len(BOUNDED_RUN), 30))
        self.assertEqual(self.lines(), BOUNDED_RUN)
        self.assertEqual(self.first_visible_line(), 0)
        middle = (LIST[0] + LIST[2] // 2, LIST[1] + LIST[3] // 2)
        for notches, first in ((2, 2 * LINES_PER_NOTCH), (-1, LINES_PER_NOTCH)):
            self.wheel(middle, notches)
            self.assertTrue(desktop.wait_until(lambda: self.first_visible_line() == first, 10),
                            f"after {notches} notches the list shows line {self.first_visible_line()} first")
        self.assertQuiet()

    def test_a_click_on_wunsch_1_starts_the_endless_wish(self):
        self.click(WUNSCH_1)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 5, 10))
        count = self.output.childCount
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount > count, 5), "the wish stopped")
        lines = self.lines()
        self.assertEqual(lines, [OPENING] + [CONTINUATION] * (len(lines) - 1))
        self.assertQuiet()


class Closing:
    """Every way a desktop offers to close the window ends the program at rest, right after a
    bounded run during one, and never during the endless wish. Mixed into a desktop's
    DesktopTestCase, which names its ways (`ways`) and closes by each (`close`)."""

    def ways(self):
        raise NotImplementedError

    def close(self, way):
        raise NotImplementedError

    def test_at_rest_ends_the_program(self):
        for way in self.ways():
            with self.subTest(way):
                if self.process.poll() is not None:
                    self.start_program()
                self.close(way)
                self.assertEqual(desktop.wait_for_exit(self.process, 10), 0)
                self.assertQuiet()

    def test_during_a_bounded_run_ends_it_right_after_the_run(self):
        for way in self.ways():
            with self.subTest(way):
                if self.process.poll() is not None:
                    self.start_program()
                self.click(WUNSCH_2)
                self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 10, 10))
                self.close(way)
                self.assertIsNone(desktop.wait_for_exit(self.process, 0.5), "ended before the run was done")
                # The lines are counted until the program ends. It writes the run's last line and
                # ends in one go, answering the bus no more in between, so the last line it can be
                # seen to write is the one before.
                count, last_seen = 0, None
                deadline = time.monotonic() + 30
                while self.process.poll() is None and time.monotonic() < deadline:
                    now = self.count()
                    if now > count:
                        count, last_seen = now, time.monotonic()
                    time.sleep(0.01)
                self.assertEqual(desktop.wait_for_exit(self.process, 0), 0, "did not end within 30 s of the close")
                self.assertGreaterEqual(count, len(BOUNDED_RUN) - 1, "ended before the run was done")
                # Right after the run: the end comes a pause after the last line seen; seconds
                # would mean the program lingered.
                self.assertLess(time.monotonic() - last_seen, 5, "stayed long after the run")
                self.assertQuiet()

    def test_during_the_endless_wish_never(self):
        self.click(WUNSCH_1)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 3, 10))
        for way in self.ways():
            with self.subTest(way):
                self.close(way)
                count = self.output.childCount
                self.assertIsNone(desktop.wait_for_exit(self.process, 2), "the endless wish was stopped")
                self.assertGreater(self.output.childCount, count)
        lines = self.lines()
        self.assertEqual(lines, [OPENING] + [CONTINUATION] * (len(lines) - 1))
        self.assertQuiet()
        # The teacher's way out, which works on every desktop: `pkill kalmirode` in a terminal
        # (here only among the test's own programs).
        subprocess.run(["pkill", "--exact", "--parent", str(os.getpid()), "kalmirode"], check=True)
        self.assertIsNotNone(desktop.wait_for_exit(self.process, 10))


def wheel_buttons(notches):
    """The X11 buttons that turn the wheel by `notches`, down for positive ones."""
    return [WHEEL_DOWN if notches > 0 else WHEEL_UP] * abs(notches)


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


def assert_title_shows(test, screenshot, title_bar, timeout=10):
    """The program's name in the frame's title bar at `title_bar` (x, y, width, height) on the
    screen, among what else the bar shows (an icon, buttons), which OCR reads as it may. The desktop
    draws the frame a moment after the window shows: what is read must show the name by the
    deadline."""
    deadline = time.monotonic() + timeout
    while True:
        read = read_text(screenshot().crop(*title_bar)).split()
        if "Kalmirode" in read or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    test.assertIn("Kalmirode", read, "the title bar")


def read_lines(picture):
    """The lines of text in a picture as OCR reads them, in German, a block of lines."""
    said = _ocr(picture, [], ["-l", "deu", "--psm", "6"])
    return [" ".join(line.split()) for line in said.splitlines() if line.strip()]


def read_text(picture):
    """The words in a picture as OCR reads them, as one line. OCR wants dark print on light paper:
    the picture is turned over if its ground is dark."""
    dark = sum(picture.pixels) < 128 * len(picture.pixels)
    return " ".join(_ocr(picture, ["-negate"] if dark else [], ["--psm", "7"]).split())


def _ocr(picture, conversion, reading):
    """What tesseract reads in a picture, made large and black and white as OCR wants it, with the
    extra options for ImageMagick's conversion and for tesseract's reading."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "text.ppm")
        with open(path, "wb") as file:
            file.write(picture.to_ppm())
        subprocess.run(["convert", path, "-colorspace", "gray", "-resize", "400%", *conversion, "-threshold", "50%",
                        path + ".png"], check=True)
        return subprocess.run(["tesseract", path + ".png", "-", *reading], check=True, capture_output=True,
                              text=True).stdout
