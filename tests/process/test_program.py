"""The real program in a real X server, driven as a pupil would: clicks, the close box, the
close button, and the list read from outside as a screen reader reads it."""

import time
import unittest

import desktop
from program import BOUNDED_RUN, CLOSE_BUTTON, CONTENT, WUNSCH_1, WUNSCH_2


class ProgramTest(desktop.ProgramTestCase):
    def output_list(self):
        return desktop.accessible_child(desktop.accessible_window(self.process), "list")

    def test_close_box_at_rest_ends_the_program_at_once(self):
        self.assertEqual(self.desktop.geometry(self.window), CONTENT)
        started = time.monotonic()
        self.desktop.request_close(self.window)
        self.assertEqual(desktop.wait_for_exit(self.process, 1.0), 0)
        self.assertLess(time.monotonic() - started, 1.0)

    def test_bounded_wish_writes_its_lines_at_the_real_pace(self):
        output = self.output_list()
        self.desktop.click(*WUNSCH_2)
        # The list is polled as fast as the bus answers; each count is stamped when first seen.
        seen = []
        deadline = time.monotonic() + 30
        while len(seen) < 74 and time.monotonic() < deadline:
            count = output.childCount
            now = time.monotonic()
            while len(seen) < count:
                seen.append(now)
        self.assertEqual(desktop.lines_of(output), BOUNDED_RUN)

        # The first two lines come at once, and when they show cannot be told exactly from the
        # bus; from the third line on every line comes more than 100 ms after the one before. A
        # line is seen late when a poll of the bus waits its turn on a busy machine, which shortens
        # the gap after it by as much: single gaps say little, but no such delay makes twenty
        # gaps in a row, or all 71, half a second short, as pauses of half the time would.
        late = 0.5
        spans = [later - earlier for earlier, later in zip(seen[2:], seen[22:])]
        self.assertGreater(min(spans), 20 * 0.100 - late, spans)
        self.assertGreater(seen[-1] - seen[2], 71 * 0.100 - late)
        self.assertLess(seen[-1] - seen[2], 15.0)

        self.desktop.request_close(self.window)
        self.assertEqual(desktop.wait_for_exit(self.process, 1.0), 0)

    def test_close_during_bounded_wish_ends_the_program_after_the_run(self):
        output = self.output_list()
        self.desktop.click(*WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: output.childCount >= 10, 5))
        self.desktop.request_close(self.window)
        self.assertIsNone(desktop.wait_for_exit(self.process, 4.0), "ended before the run was done")
        self.assertEqual(desktop.lines_of(output)[:10], BOUNDED_RUN[:10])
        self.assertEqual(desktop.wait_for_exit(self.process, 10.0), 0)

    def test_endless_wish_goes_on_after_close_requests(self):
        output = self.output_list()
        self.desktop.click(*WUNSCH_1)
        self.assertTrue(desktop.wait_until(lambda: output.childCount >= 3, 5))
        self.desktop.request_close(self.window)
        self.desktop.click(*CLOSE_BUTTON)
        count_after_close = output.childCount
        self.assertIsNone(desktop.wait_for_exit(self.process, 1.5), "the endless wish was stopped")
        self.assertGreater(output.childCount, count_after_close)
        self.assertEqual(set(desktop.lines_of(output)[1:]), {" der Wunsch in Erfüllung geht, dass ..."})
        self.assertEqual(self.desktop.geometry(self.window), CONTENT)


if __name__ == "__main__":
    unittest.main()
