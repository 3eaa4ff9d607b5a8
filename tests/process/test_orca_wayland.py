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
        self.orca = test_orca.ScreenReader(self.compositor.env)
        self.addCleanup(self.orca.close)
        self.heard = 0
        self.hear("Screen reader on.")
        self.process = self.compositor.start(os.environ["KALMIRODE_PROGRAM"])
        self.addCleanup(self.end_program)
        self.accessible = desktop.accessible_window(self.process)
        self.output = desktop.accessible_child(self.accessible, "list")
        # The compositor gives the window the keyboard as it shows it; the X11 test gives it the
        # focus once the program is on the accessibility bus, and so does the pupil here, who
        # switches away from the window and back to it. Each step waits until the program has seen
        # it: a key typed while the window is away reaches no one.
        self.wait_until_active(True)
        self.compositor.minimize_window()
        self.wait_until_active(False)
        self.compositor.focus_window()
        self.wait_until_active(True)

    def wait_until_active(self, active):
        import pyatspi
        self.assertTrue(desktop.wait_until(
            lambda: self.accessible.getState().contains(pyatspi.STATE_ACTIVE) == active, test_orca.PATIENCE, 0.05),
            f"the program's window {'never became' if active else 'stayed'} active")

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
