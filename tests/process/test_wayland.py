"""The real program on the Wayland desktops schools install, with Qt's Wayland plugin: the
compositor named in KALMIRODE_COMPOSITOR (sway, labwc or gnome-shell) is started headless by the
test, keys come through the compositor's own input, the close box is the compositor's close
request, and the list is read from outside as a screen reader reads it."""

import os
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
    session.enable_accessibility()
    for name in desktop.FOREIGN:
        os.environ.pop(name, None)
    os.environ.update(session.env)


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
        self.assertEqual(self.errors.read().decode(errors="replace"), "")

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


if __name__ == "__main__":
    unittest.main()
