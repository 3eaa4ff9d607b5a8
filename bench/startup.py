"""Start-up until the window is shown, and peak memory, for Kalmirode and for the floor program,
in turns in one run: startup.py KALMIRODE FLOOR [ROUNDS]"""

import statistics
import subprocess
import sys
import time

sys.path.insert(0, "tests/process")
import desktop  # noqa: E402


def measure(screen, program):
    started = time.monotonic()
    process = screen.start(*program.split())
    screen.find_window("Kalmirode")
    shown = time.monotonic() - started
    time.sleep(0.3)  # let the first paint finish before reading the peak
    with open(f"/proc/{process.pid}/status") as status:
        peak_kib = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    process.kill()
    process.wait()
    return shown, peak_kib


def main():
    kalmirode, floor = sys.argv[1:3]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    screen = desktop.Desktop()
    try:
        programs = (kalmirode, floor, floor + " --text")
        results = {program: [] for program in programs}
        for program in programs:  # warm the caches
            measure(screen, program)
        for _ in range(rounds):
            for program in programs:
                results[program].append(measure(screen, program))
    finally:
        screen.close()
    median = {program: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
              for program, runs in results.items()}
    k_time, k_mem = median[kalmirode]
    for name, program in (("floor", floor), ("floor with text", floor + " --text")):
        f_time, f_mem = median[program]
        print(f"against the {name}: start-up until shown (median of {rounds}) {k_time * 1000:.0f} ms vs "
              f"{f_time * 1000:.0f} ms, ratio {k_time / f_time:.2f} (goal <= 1.5); peak memory (VmHWM) "
              f"{k_mem / 1024:.1f} MiB vs {f_mem / 1024:.1f} MiB, ratio {k_mem / f_mem:.2f} (goal <= 1.3)")


if __name__ == "__main__":
    main()
