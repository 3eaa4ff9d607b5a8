"""The endless wish from its click to the full stack on the Windows program under Wine:
sixdays_windows.py KALMIRODE_RUSHING_EXE, with KALMIRODE_WINEPREFIX set.

Windows' clock cannot be sped up from outside as on Linux, so the program's window runs on a clock
that is always past any deadline (rushing.cpp), linked like kalmirode.exe with its 16 MiB stack, on
Windows' own platform code. The pupil's steps come from the X server, as from a mouse: a click on
"Wunsch 1", which must end in the line that says the stack is full with every call returned; then a
click on "Wunsch 2", which must write its 74 lines; then the close box, which must end the program
with status 0."""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "tests", "process"), os.path.join(here, "..", "tests", "windows")]
import desktop  # noqa: E402
from sixdays import processor_seconds  # noqa: E402
from test_windows import WineDesktop  # noqa: E402

WUNSCH_1 = (96, 353)
WUNSCH_2 = (277, 352)
STACK_FULL = "Der Stapelspeicher ist voll"
CLOSING = " ich das Himmelsreich erwerbe."
AT_REST = "Aktive Aufrufe: Wunsch1 0, Wunsch2 0"


class Report:
    """What the program writes: its lines of note and its call depth."""

    def __init__(self, path):
        self.path = path
        self.lines = {}  # row: (stack address, text)
        self.rows = 0
        self.depth = ""
        self.deepest = self.last_continuation = None

    def read(self):
        if not os.path.exists(self.path):
            return
        with open(self.path, encoding="utf-8") as report:
            for entry in report:
                kind, rest = entry.rstrip("\n").split(" ", 1)
                if kind == "line":
                    row, address, text = rest.split(" ", 2)
                    self.lines[int(row)] = (int(address), text)
                elif kind == "stack":
                    self.deepest, self.last_continuation = map(int, rest.split())
                elif kind == "depth":
                    rows, self.depth = rest.split(" ", 1)
                    self.rows = int(rows)

    def stack_full(self):
        return next((row for row, (_, text) in self.lines.items() if text.startswith(STACK_FULL)), None)


def main():
    exe = sys.argv[1]
    screen = WineDesktop()
    try:
        report = Report(os.path.join(screen.folder, "report.txt"))
        process = screen.wine(exe, "Z:" + report.path.replace("/", "\\"))
        window = screen.find_window("Kalmirode", timeout=60)
        left, top = screen.client_origin(window)
        if not desktop.wait_until(lambda: report.read() or AT_REST in report.depth, 60, interval=0.5):
            raise SystemExit("the program did not report its call depth")

        screen.click_at(left + WUNSCH_1[0], top + WUNSCH_1[1])
        started = time.monotonic()
        cpu_started = processor_seconds(process.pid)
        looks = 0
        while (full := report.stack_full()) is None:
            if process.poll() is not None:
                raise SystemExit(f"the program ended with status {process.returncode} after {report.rows} lines")
            if time.monotonic() - started > 4 * 3600:
                raise SystemExit(f"no full stack after four hours: {report.rows} lines")
            time.sleep(10)
            report.read()
            looks += 1
            if looks % 6 == 0:
                print(f"  {report.rows:9,} lines after {time.monotonic() - started:6.0f} s", flush=True)
        minutes = (time.monotonic() - started) / 60
        cpu = processor_seconds(process.pid) - cpu_started
        full_line = report.lines[full][1]
        frame = report.lines[2][0] - report.lines[3][0]
        print(f"endless wish: {full - 1:,} continuation lines in {minutes:.1f} minutes, "
              f"{1000 * cpu / max(full, 1):.3f} ms of processor time per line, "
              f"{frame} bytes of stack per level, {(full - 1) / 2 / 86400:.2f} days of wishing at two lines a second")
        print(f"  last line: {full_line}")
        if not desktop.wait_until(lambda: report.read() or AT_REST in report.depth, 60, interval=0.5):
            raise SystemExit(f"the calls did not return: {report.depth}")
        print(f"  then: {report.depth}")

        screen.click_at(left + WUNSCH_2[0], top + WUNSCH_2[1])
        if not desktop.wait_until(lambda: report.read() or (report.rows == full + 75
                                                            and report.lines.get(full + 74, (0, ""))[1] == CLOSING
                                                            and AT_REST in report.depth),
                                  120, interval=0.5):
            raise SystemExit(f"no bounded run after the full stack: {report.rows} lines, {report.depth}")
        print(f"  a click on \"Wunsch 2\": 74 lines, the last \"{CLOSING}\"; {report.depth}")

        screen.request_close(window)
        status = desktop.wait_for_exit(process, 60)
        print(f"  the close box: the program ended with status {status}")
        if status != 0:
            raise SystemExit(1)
        report.read()
        print(f"  stack used below the deepest call's line, by painting and event handling in its pause: "
              f"{(report.last_continuation - report.deepest) / 1024:.1f} KiB (256 KiB are kept free)")
    finally:
        screen.close()


if __name__ == "__main__":
    main()
