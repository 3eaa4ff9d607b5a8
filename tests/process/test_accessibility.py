"""The program as a screen reader meets it: every control's German name and role, the list's
lines and the live call depth during a run, the focus moving in tab order, and Alt+C."""

import re
import resource
import unittest

import desktop
from program import WUNSCH_2


class AccessibilityTest(desktop.ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.accessible = desktop.accessible_window(self.process)

    def focused(self):
        import pyatspi
        focused_state = pyatspi.STATE_FOCUSED
        return [child.name for child in self.accessible if child.getState().contains(focused_state)]

    def test_every_control_has_a_german_name(self):
        import pyatspi
        self.assertEqual(self.accessible.getRole(), pyatspi.ROLE_FRAME)
        self.assertEqual([(child.getRole(), child.name) for child in self.accessible], [
            (pyatspi.ROLE_LABEL, "Die Kalmirode - Beispiele für rekursive Prozeduren"),
            (pyatspi.ROLE_TEXT, "Märchen von der Wunschfee"),
            (pyatspi.ROLE_PUSH_BUTTON, "Wunsch 1"),
            (pyatspi.ROLE_PUSH_BUTTON, "Wunsch 2"),
            (pyatspi.ROLE_LIST, "Ausgabe der Wünsche"),
            (pyatspi.ROLE_TEXT, "Hilfe bei Problemen"),
            (pyatspi.ROLE_PUSH_BUTTON, "Close (Schließen)"),
        ])
        for child in list(self.accessible)[1:]:
            self.assertTrue(child.description, child.name)

    def test_list_lines_and_call_depth_during_a_run(self):
        output = desktop.accessible_child(self.accessible, "list")
        self.assertRegex(output.description, r"Wunsch1 0, Wunsch2 0")
        self.desktop.click(*WUNSCH_2)
        depths = set()

        def run_done():
            match = re.search(r"Wunsch2 (\d+)", output.description)
            depths.add(int(match.group(1)))
            return output.childCount == 74 and match.group(1) == "0"

        self.assertTrue(desktop.wait_until(run_done, 20, interval=0.05))
        lines = desktop.lines_of(output)
        self.assertEqual(lines[0], "Mein Wunsch ist, dass ...")
        self.assertEqual(lines[1], "(18) der Wunsch in Erfüllung geht, dass ...")
        self.assertEqual(lines[-1], " ich das Himmelsreich erwerbe.")
        # The depth climbed with the run, as read from outside, and fell back to 0.
        self.assertGreater(len(depths), 20, sorted(depths))
        self.assertLessEqual(max(depths), 73)
        # Each line tells where it comes from, as its tooltip does.
        self.assertEqual(output.getChildAtIndex(13).description,
                         "Geschrieben von Wunsch2(Alter = 30), Ebene 13\n"
                         "Lauf 1, gestartet durch einen Klick\n"
                         "Der Aufruf ist beendet: er ist zurückgekehrt.")

    # Started, as every program here, with the usual stack limit of 8 MiB, the program raises it
    # for the endless wish, and its guard counts with the full 16 MiB.
    @unittest.skipIf(0 <= resource.getrlimit(resource.RLIMIT_STACK)[1] < 16 << 20, "hard stack limit below 16 MiB")
    def test_stack_of_16_mib_whatever_the_limit_it_starts_with(self):
        output = desktop.accessible_child(self.accessible, "list")
        self.assertRegex(output.description, r" von 16 MiB belegt$")
        with open(f"/proc/{self.process.pid}/limits") as limits:
            stack = next(line for line in limits if line.startswith("Max stack size"))
        self.assertEqual(stack.split()[3], str(16 << 20), stack)

    def test_focus_moves_in_tab_order_and_alt_c_closes(self):
        self.desktop.focus(self.window)
        self.assertTrue(desktop.wait_until(lambda: self.focused() == ["Märchen von der Wunschfee"], 5))
        visited = []
        for _ in range(6):
            self.desktop.key("Tab")
            self.assertTrue(desktop.wait_until(lambda: len(self.focused()) == 1, 5))
            visited += self.focused()
        self.assertEqual(visited, ["Wunsch 1", "Wunsch 2", "Ausgabe der Wünsche", "Hilfe bei Problemen",
                                   "Close (Schließen)", "Märchen von der Wunschfee"])
        self.desktop.key("alt+c")
        self.assertEqual(desktop.wait_for_exit(self.process, 2.0), 0)


if __name__ == "__main__":
    unittest.main()
