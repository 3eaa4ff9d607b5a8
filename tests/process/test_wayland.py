"""The real program on the Wayland desktops schools install, with Qt's Wayland plugin: the
compositor named in KALMIRODE_COMPOSITOR (sway, labwc or gnome-shell) is started headless by the
test, keys come through the compositor's own input, the close box is the compositor's close
request, and the list is read from outside as a screen reader reads it."""

import os
import subprocess
import tempfile
import time
import unittest

import desktop
import wayland
from test_program import BOUNDED_RUN, OPENING

COMPOSITORS = {"sway": wayland.Sway, "labwc": wayland.Labwc, "gnome-shell": wayland.GnomeShell}
TAB_ROUND = ["Wunsch 1", "Wunsch 2", "Ausgabe der Wünsche", "Hilfe bei Problemen", "Close (Schließen)",
             "Märchen von der Wunschfee"]
CONTENT = (713, 599)


session = None


def setUpModule():
    """One D-Bus session for all: the accessibility client stays bound to the first bus it meets."""
    global session
    session = wayland.Session()
    unittest.addModuleCleanup(session.close)
    desktop.listen_on(session)


class WaylandTestCase(unittest.TestCase):
    """One compositor for the tests of a class, the program started anew for each test."""

    @classmethod
    def setUpClass(cls):
        cls.compositor = COMPOSITORS[os.environ["KALMIRODE_COMPOSITOR"]](session)
        cls.addClassCleanup(cls.compositor.close)

    def setUp(self):
        self.errors = tempfile.TemporaryFile()
        self.addCleanup(self.errors.close)
        self.process = self.compositor.start(os.environ["KALMIRODE_PROGRAM"], stderr=self.errors)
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
        while self.focused() != [name]:
            before = self.focused()
            self.compositor.key("Tab")
            self.assertTrue(desktop.wait_until(lambda: self.focused() != before, 5), f"Tab stayed on {before}")

    def lines(self):
        return desktop.lines_of(self.output)


class LessonTest(WaylandTestCase):
    def test_the_window_as_the_compositor_holds_it(self):
        windows = self.compositor.windows()
        self.assertEqual([(w["app_id"], w["title"]) for w in windows], [(wayland.APP_ID, "Kalmirode")])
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
        visited = []
        for _ in TAB_ROUND:
            before = self.focused()
            self.compositor.key("Tab")
            self.assertTrue(desktop.wait_until(lambda: self.focused() != before, 5), f"Tab stayed on {before}")
            visited += self.focused()
        self.assertEqual(visited, TAB_ROUND)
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
        lines = self.lines()
        inner = lines.index(OPENING, 1)
        self.assertEqual(lines[inner:inner + len(BOUNDED_RUN)], BOUNDED_RUN)
        self.assertEqual(lines[:inner] + lines[inner + len(BOUNDED_RUN):], BOUNDED_RUN)
        self.assertQuiet()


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

    def keep_pictures(self, **pictures):
        """Writes the pictures into the folder KALMIRODE_PICTURES names, if any, to be looked at."""
        folder = os.environ.get("KALMIRODE_PICTURES")
        for name, picture in pictures.items() if folder else ():
            with open(os.path.join(folder, f"{self.compositor.name}-{name}.ppm"), "wb") as file:
                file.write(picture.to_ppm())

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
        title_bar = screen.crop(frame[0], frame[1], frame[2], y - frame[1])
        # The title among what else the bar shows (an icon, buttons), which OCR reads as it may.
        self.assertIn("Kalmirode", read_text(title_bar).split())
        self.assertQuiet()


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
    """The close box (the compositor's close request, which Qt's Wayland plugin may hand on at
    once, inside a run's pause, or queue) and Alt+C end the program at rest, after a bounded run,
    and never during the endless wish."""

    def close(self, way):
        if way == "close box":
            self.compositor.request_close()
        else:
            self.compositor.key("alt+c")

    def test_at_rest_ends_the_program(self):
        for way in ("close box", "Alt+C"):
            with self.subTest(way):
                if self.process.poll() is not None:
                    self.setUp()
                self.close(way)
                self.assertEqual(desktop.wait_for_exit(self.process, 5), 0)
                self.assertQuiet()

    def test_during_a_bounded_run_ends_it_right_after_the_run(self):
        for way in ("close box", "Alt+C"):
            with self.subTest(way):
                if self.process.poll() is not None:
                    self.setUp()
                self.tab_to("Wunsch 2")
                self.compositor.key("space")
                self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 10, 10))
                self.close(way)
                # The run goes on to its end, which is the last thing the program does: the count
                # of lines is read until it ends (a program leaving the bus counts -1).
                self.assertIsNone(desktop.wait_for_exit(self.process, 0.5), "ended before the run was done")
                count = 0
                while self.process.poll() is None:
                    try:
                        count = max(count, self.output.childCount)
                    except Exception:  # the program ended while being read
                        pass
                    time.sleep(0.01)
                self.assertEqual(self.process.wait(), 0)
                self.assertGreaterEqual(count, len(BOUNDED_RUN) - 1, "ended before the run was done")
                self.assertQuiet()

    def test_during_the_endless_wish_never(self):
        self.tab_to("Wunsch 1")
        self.compositor.key("space")
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount >= 3, 10))
        for way in ("close box", "Alt+C"):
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
