"""The real program on a machine whose every core is busy, as school computers often are, with a
screen reader's client on the accessibility bus: every key a pupil types arrives, in order, and
every close is obeyed. Only a lost key or close can fail it: the waits are generous and bounded."""

import os
import subprocess
import unittest

import desktop
from test_orca import ScreenReader
from program import BOUNDED_RUN, OPENING, WUNSCH_2

# How often the program is started, typed into and closed; the benchmark asks for many more.
ROUNDS = int(os.environ.get("KALMIRODE_LOAD_ROUNDS", "8"))
HELP_TEXT = (495, 450)
TEXT = "Grüße von der Wunschfee: Märchen für Schüler, öfter größer? ÄÖÜ!"
# Only a key or a close that never arrives runs into it.
PATIENCE = 60


def read_everything(window):
    """Reads the whole window from the accessibility bus, as a screen reader does when it comes
    to it: every control's name, role and description, and every line of the list."""
    for control in window:
        control.getRoleName(), control.name, control.description
        for line in control:
            line.name, line.description


def editable_text(window):
    import pyatspi
    return next(child for child in window if child.getState().contains(pyatspi.STATE_EDITABLE))


def text_of(field):
    return field.queryText().getText(0, -1)


class LoadTest(desktop.ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # As when a screen reader runs on the desktop.
        cls.session.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(os.cpu_count() or 2)]
        cls.addClassCleanup(lambda: [process.kill() or process.wait() for process in busy])

    def setUp(self):
        pass  # each round starts the program in a desktop of its own

    def start_orca(self, screen):
        """Orca beside the program, once it is on and listening."""
        orca = ScreenReader(screen.env)
        self.addCleanup(orca.close)
        orca.wait_for(["Screen reader on."], 0)
        orca.wait_until_listening()
        return orca

    def type_into_help_text(self, screen, process, window):
        """Types TEXT at the end of the help text, then resizes the window and reads all of it over
        the accessibility bus while the keys are handled; every key must arrive, in order."""
        accessible = desktop.accessible_window(process)
        help_text = editable_text(accessible)
        screen.focus(window)
        screen.click(*HELP_TEXT)
        screen.key("ctrl+End")
        expected = text_of(help_text) + TEXT
        screen.type(TEXT)
        subprocess.run(["xdotool", "windowsize", str(window), "800", "700"], env=screen.env, check=True)
        read_everything(accessible)
        arrived = desktop.wait_until(lambda: text_of(help_text) == expected, PATIENCE, interval=0.1)
        self.assertTrue(arrived, f"typed {TEXT!r}, the help text ends in {text_of(help_text)[-len(TEXT):]!r}")

    def assert_close_ends_it(self, screen, process, window):
        screen.request_close(window)
        status = desktop.wait_for_exit(process, PATIENCE)
        if status is None:
            # Any other event for the window: if the program ends now, the close request waited
            # in it for something to wake it up.
            target = screen.x.create_resource_object("window", window)
            target.change_property(screen.x.intern_atom("KALMIRODE_WAKE"), screen.x.intern_atom("STRING"), 8, b"")
            screen.x.flush()
            woken = desktop.wait_for_exit(process, 10) is not None
            self.fail("the close box did nothing at rest; "
                      + ("another event for the window then ended it" if woken else "another event did not help"))
        self.assertEqual(status, 0)

    def test_every_key_and_every_close_arrive(self):
        for round in range(ROUNDS):
            with self.subTest(round=round):
                screen, process, window = self.open_desktop()
                self.type_into_help_text(screen, process, window)
                self.assert_close_ends_it(screen, process, window)
                screen.close()

    def test_every_key_and_every_close_arrive_while_orca_speaks(self):
        for round in range(max(1, ROUNDS // 4)):
            with self.subTest(round=round):
                screen, process, window = self.open_desktop()
                orca = self.start_orca(screen)
                self.type_into_help_text(screen, process, window)
                self.assert_close_ends_it(screen, process, window)
                orca.close()
                screen.close()

    def test_a_click_in_a_pause_nests_its_run_and_a_close_waits_for_the_run(self):
        screen, process, window = self.open_desktop()
        self.start_orca(screen)
        output = desktop.accessible_child(desktop.accessible_window(process), "list")
        screen.click(*WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: output.childCount >= 10, PATIENCE))
        screen.click(*WUNSCH_2)
        # The second run's 74 lines come as one block inside the first run, which then goes on.
        nested_run_done = desktop.wait_until(lambda: lines_after_nested_run(output), PATIENCE, interval=0.1)
        lines = desktop.lines_of(output)
        self.assertTrue(nested_run_done, lines)
        nested = lines.index(OPENING, 1)
        self.assertEqual(lines[:nested], BOUNDED_RUN[:nested])
        self.assertEqual(lines[nested:nested + 74], BOUNDED_RUN)
        self.assertEqual(lines[nested + 74:], BOUNDED_RUN[nested:len(lines) - 74])

        # Closed now, the program ends once the first run has written its last line, not before.
        # Lines come at most every 100 ms, on a busy machine only later: with 20 still to come it
        # cannot have ended two seconds after the close.
        still_to_come = len(BOUNDED_RUN) * 2 - output.childCount
        screen.request_close(window)
        if still_to_come >= 20:
            self.assertIsNone(desktop.wait_for_exit(process, 2.0), "it ended before the run was done")
        self.assertEqual(desktop.wait_for_exit(process, PATIENCE), 0)


def lines_after_nested_run(output):
    """Whether the list holds a second run's whole block and at least one line of the first run
    after it."""
    count = output.childCount
    return count >= 10 + 74 + 1 and count >= desktop.lines_of(output).index(OPENING, 1) + 74 + 1


if __name__ == "__main__":
    unittest.main()
