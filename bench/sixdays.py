"""The endless wish from its click to the full stack, on the real program with its clock sped up
from outside: sixdays.py [--arm64] PROGRAM FASTCLOCK_LIBRARY [FACTOR]

The program runs unchanged in a private X server with the accessibility bus on, while a client
reads its list the way a screen reader does. The preloaded library makes its clock run FACTOR
times as fast (default 4000) once the window is up, so the half-second pauses pass in a fraction
of a millisecond. The run must end in the line that says the stack is full, with every call
returned; then, at the real pace again, a click on "Wunsch 2" must write its 74 lines and the
close box must end the program with status 0. Along the way it records the processor time per
line and the resident memory. With --arm64, PROGRAM and FASTCLOCK_LIBRARY are arm64 builds, run
under qemu-user as tests/process/test_arm64.py runs them, on the 16 MiB stack a Raspberry Pi gives
the program; its processor time and memory are then the emulator's."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "process"))
import desktop  # noqa: E402
from test_arm64 import EmulatedDesktop  # noqa: E402

WUNSCH_1 = (96, 353)
WUNSCH_2 = (277, 352)
CONTINUATION = " der Wunsch in Erfüllung geht, dass ..."
CLOSING = " ich das Himmelsreich erwerbe."
STACK_FULL = "Der Stapelspeicher ist voll"


def processor_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid, name):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(name + ":"))


def cost_per_line(samples, first, last):
    """Processor milliseconds per line between the samples nearest to these line counts."""
    start = min(samples, key=lambda sample: abs(sample[1] - first))
    end = min(samples, key=lambda sample: abs(sample[1] - last))
    return 1000 * (end[2] - start[2]) / max(end[1] - start[1], 1)


def main():
    arm64 = sys.argv[1] == "--arm64"
    program, library = sys.argv[1 + arm64], os.path.abspath(sys.argv[2 + arm64])
    factor = sys.argv[3 + arm64] if len(sys.argv) > 3 + arm64 else "4000"
    clock = {"LD_PRELOAD": library, "KALMIRODE_CLOCK_FACTOR": factor}
    screen = EmulatedDesktop() if arm64 else desktop.Desktop()
    try:
        screen.enable_accessibility()
        os.environ.update(screen.env)
        if arm64:
            process = screen.start(program, environment=[f"{name}={value}" for name, value in clock.items()])
        else:
            screen.env = dict(screen.env, **clock)
            process = screen.start(program)
        window = screen.find_window("Kalmirode")
        output = desktop.accessible_child(desktop.accessible_window(process), "list")
        pid = process.pid
        rss_at_rest = memory_kib(pid, "VmRSS")
        peak_at_rest = memory_kib(pid, "VmHWM")

        os.kill(pid, signal.SIGUSR1)
        started = time.monotonic()
        screen.click(*WUNSCH_1)
        samples = []  # (seconds, lines, processor seconds, resident KiB)
        last_line = ""
        while process.poll() is None:
            lines = output.childCount
            samples.append((time.monotonic() - started, lines, processor_seconds(pid), memory_kib(pid, "VmRSS")))
            last = output.getChildAtIndex(lines - 1) if lines else None
            last_line = last.name if last is not None else ""  # None: the bus did not answer in time
            if last_line.startswith(STACK_FULL):
                break
            if len(samples) % 60 == 0:
                print(f"  {samples[-1][0]:6.0f} s: {lines:9,d} lines, resident {samples[-1][3] / 1024:6.1f} MiB",
                      flush=True)
            time.sleep(1)
        duration = time.monotonic() - started
        os.kill(pid, signal.SIGUSR2)
        lines = output.childCount
        peak = memory_kib(pid, "VmHWM")
        depth = output.description

        assert last_line.startswith(STACK_FULL), f"no stack-full line; the last line is {last_line!r}"
        continuations = sum(1 for i in (1, lines // 2, lines - 2) if output.getChildAtIndex(i).name == CONTINUATION)
        assert continuations == 3, "the lines before the last are not all the endless wish's"
        assert "Wunsch1 0, Wunsch2 0" in depth, depth

        screen.click(*WUNSCH_2)
        assert desktop.wait_until(lambda: output.childCount == lines + 74, 30), output.childCount - lines
        assert output.getChildAtIndex(lines + 73).name == CLOSING
        screen.request_close(window)
        status = desktop.wait_for_exit(process, 10)
        assert status == 0, status

        stack_kib = 16 * 1024
        print(f"endless wish to the full stack: {lines - 2:,d} continuation lines, then: {last_line}")
        print(f"  {duration / 60:.1f} minutes at {factor}x ({(lines - 2) / 2 / 86400:.1f} days of wishing); "
              "afterwards the calls were 0, a bounded run wrote 74 lines, the close box ended it with 0")
        print(f"  processor time per line: {cost_per_line(samples, 1_000, 21_000):.3f} ms for lines 1,000 to 21,000, "
              f"{cost_per_line(samples, lines - 20_000, lines):.3f} ms for the last 20,000")
        print(f"  peak memory {peak_at_rest / 1024:.1f} MiB at rest, {peak / 1024:.1f} MiB at the end: "
              f"{(peak - peak_at_rest) * 1024 / lines:.1f} bytes per line, of which the stack's 16 MiB "
              f"make {stack_kib * 1024 / lines:.1f}; resident at rest {rss_at_rest / 1024:.1f} MiB")
        return 0
    finally:
        screen.close()


if __name__ == "__main__":
    sys.exit(main())
