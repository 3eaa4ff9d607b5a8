"""What a pupil hears on a Wayland desktop: Orca beside the real program on the compositor named in
KALMIRODE_COMPOSITOR (labwc or gnome-shell), started headless by the test, with keys through the
compositor's own input, and the same words as on X11."""

import os
import unittest

import desktop
import test_orca
import wayland
from test_wayland import COMPOSITORS


class WaylandOrcaTest(test_orca.OrcaTest):
    @classmethod
    def setUpClass(cls):
        # One D-Bus session for all tests, as on X11, but one the compositor's user may join.
        cls.session = wayland.Session()
        cls.addClassCleanup(cls.session.close)
        desktop.listen_on(cls.session)
        cls.session.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        cls.words = test_orca.Words(test_orca.orca_version())

    def setUp(self):
        # A desktop of its own for each test, as on X11: a screen reader that has just left may
        # leave the desktop's X server or the accessibility registry in a state the next one
        # does not expect.
        self.compositor = self.desktop = COMPOSITORS[os.environ["KALMIRODE_COMPOSITOR"]](self.session)
        self.addCleanup(self.compositor.close)
        # The screen reader first, then the program, as on a pupil's desktop.
        self.compositor.env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **self.compositor.x_environment())
        self.start_screen_reader(self.compositor.env)
        self.process = self.compositor.start(os.environ["KALMIRODE_PROGRAM"])
        self.addCleanup(self.end_program)
        self.accessible = desktop.accessible_window(self.process)
        self.output = desktop.accessible_child(self.accessible, "list")
        # The compositor gives the new window the keyboard as it shows it, and Orca announces it.
        # Each test types its first key only after that announcement, as a pupil does: Orca 48,
        # without a compositor's keyboard monitor, stops listening when a key comes while it is still
        # setting up its key grabs for a window it has just taken up.

    def end_program(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    @unittest.skip("brings another program's window to the front, which the X11 test does with an X "
                   "program; what it shows does not depend on the desktop")
    def test_news_only_from_the_window_in_front_and_nowhere_to_reach(self):
        pass


if __name__ == "__main__":
    unittest.main()
