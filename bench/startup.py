"""Start-up until the window is mapped and until its first complete paint, the processor time spent
until that paint, and peak memory, for Kalmirode and for the floors, in turns in one run:

    startup.py KALMIRODE FLOOR [--rounds N] [--slow FRACTION] [--profile PROFILE]

The floors are FLOOR's three windows: bare, with one line of text, and the program's own seven
controls as stock Qt controls with the same texts and fonts (bench/floor.cpp). Each ratio is the
median over the rounds of Kalmirode's time against the floor's in the same round. For the Windows
build, the .exe files run under Wine.

--slow FRACTION confines each program to one core at that fraction of its speed (a cgroup's CPU
quota: FRACTION of every 10 ms), as a stand-in for a slow school computer. --profile PROFILE runs
bench/startup_profile.cpp's build in turn with the others and reports, as medians, where its
start-up goes: from the spawn to main, the steps of main, and from the window shown to its mapping
and its first complete paint.

Both moments are watched from outside, so the programs carry no hook for it: the X server
reports the window's mapping (SubstructureNotify on the root window) and every drawing on the
screen (a DAMAGE object on the root window). Qt paints all of a window's widgets into its backing
store and then puts the whole window on the screen at once, so the first moment at which drawing
has covered the window's whole area is its first complete paint. Each run checks that: the
window's picture at that moment must equal its picture once it has settled.

The processor time (all threads, from the kernel's scheduler statistics) hardly depends on what
else the machine runs, unlike the times on the clock, which grow with every other busy process."""

import argparse
import os
import select
import statistics
import sys
import tempfile
import time

import Xlib.X
import Xlib.error
import Xlib.display
from Xlib.ext import damage

sys.path.insert(0, "tests/process")
import desktop  # noqa: E402


class Watcher:
    """The X server's reports of mapped windows and of drawing on the screen."""

    def __init__(self, display):
        self.x = Xlib.display.Display(display)
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=Xlib.X.SubstructureNotifyMask)
        self.x.damage_query_version()  # the extension wants to hear the client's version first
        self.root.damage_create(damage.DamageReportRawRectangles)
        self.damage_notify = self.x.query_extension("DAMAGE").first_event + damage.DamageNotifyCode
        self.x.sync()
        self.drain()

    def drain(self):
        while self.x.pending_events():
            self.x.next_event()

    def events(self, timeout):
        """Yields (seconds since the epoch of time.monotonic, event) until the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.x.pending_events():
                select.select([self.x], [], [], deadline - time.monotonic())
            while self.x.pending_events():
                event = self.x.next_event()
                yield time.monotonic(), event
        raise TimeoutError("no complete paint")

    def picture(self, box):
        x, y, width, height = box
        return self.root.get_image(x, y, width, height, Xlib.X.ZPixmap, 0xFFFFFFFF).data


def processor_seconds(pid):
    total = 0
    for thread in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{thread}/schedstat") as schedstat:
                total += int(schedstat.read().split()[0])
        except FileNotFoundError:  # the thread has ended
            pass
    return total / 1e9


def title(window):
    """The window's title, or None for a window already gone again (Wine maps short-lived ones)."""
    try:
        return window.get_wm_name()
    except Xlib.error.BadWindow:
        return None


# The cgroup that confines a program for --slow: cgroup v2's unified tree, or v1's cpu controller.
SLOW_GROUP = ("/sys/fs/cgroup/kalmirode-slow" if os.path.exists("/sys/fs/cgroup/cgroup.controllers")
              else "/sys/fs/cgroup/cpu/kalmirode-slow")
SLOW_PERIOD_US = 10000


def make_slow_group(fraction):
    """One core, the last, at `fraction` of its speed; returns the command prefix that starts a
    program in it."""
    os.makedirs(SLOW_GROUP, exist_ok=True)
    quota = int(fraction * SLOW_PERIOD_US)
    if SLOW_GROUP.startswith("/sys/fs/cgroup/cpu/"):
        with open(os.path.join(SLOW_GROUP, "cpu.cfs_period_us"), "w") as period:
            period.write(str(SLOW_PERIOD_US))
        with open(os.path.join(SLOW_GROUP, "cpu.cfs_quota_us"), "w") as limit:
            limit.write(str(quota))
    else:
        with open(os.path.join(SLOW_GROUP, "cpu.max"), "w") as limit:
            limit.write(f"{quota} {SLOW_PERIOD_US}")
    core = str(os.cpu_count() - 1)
    return ["sh", "-c", f'echo $$ >{SLOW_GROUP}/cgroup.procs && exec taskset -c {core} "$0" "$@"']


def measure(watcher, screen, program, prefix=()):
    """Seconds until mapped, seconds until the first complete paint, whether that paint was the
    settled picture, the peak resident memory in KiB, the processor seconds until the paint, and
    the program's own marks as seconds since the spawn."""
    watcher.drain()
    errors = tempfile.TemporaryFile()
    started = time.monotonic()
    process = screen.start(*prefix, *program.split(), stderr=errors)
    mapped = box = None
    drawn = None  # one byte per pixel of the window: drawn since it was mapped
    for moment, event in watcher.events(20):
        if event.type == Xlib.X.MapNotify and title(event.window) == "Kalmirode":
            mapped = moment - started
            geometry = event.window.get_geometry()
            box = (geometry.x, geometry.y, geometry.width, geometry.height)
            drawn = bytearray(box[2] * box[3])
        elif box and event.type == watcher.damage_notify:
            area = event.area
            left, right = max(area.x, box[0]) - box[0], min(area.x + area.width, box[0] + box[2]) - box[0]
            if left < right:
                for row in range(max(area.y, box[1]) - box[1], min(area.y + area.height, box[1] + box[3]) - box[1]):
                    drawn[row * box[2] + left:row * box[2] + right] = b"\1" * (right - left)
            if 0 not in drawn:
                painted = moment - started
                processor = processor_seconds(process.pid)
                break
    first_picture = watcher.picture(box)
    time.sleep(0.3)  # let the window settle before reading the peak
    complete = watcher.picture(box) == first_picture
    with open(f"/proc/{process.pid}/status") as status:
        peak_kib = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    process.kill()
    process.wait()
    errors.seek(0)
    marks = {}
    for line in errors.read().decode(errors="replace").splitlines():
        if line.startswith("mark "):
            _, name, nanoseconds = line.split()
            marks[name] = int(nanoseconds) / 1e9 - started
    errors.close()
    return mapped, painted, complete, peak_kib, processor, marks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kalmirode")
    parser.add_argument("floor")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--slow", type=float)
    parser.add_argument("--profile")
    options = parser.parse_args()
    kalmirode, floor = options.kalmirode, options.floor
    screen = desktop.Desktop()
    if kalmirode.endswith(".exe"):  # the Windows build, under Wine in the prefix WINEPREFIX names
        del screen.env["QT_QPA_PLATFORM"]
        kalmirode, floor = "wine " + kalmirode, "wine " + floor
    floors = {"bare window": floor, "window with text": floor + " --text", "seven stock controls": floor + " --controls"}
    programs = [kalmirode, *floors.values()] + ([options.profile] if options.profile else [])
    try:
        prefix = make_slow_group(options.slow) if options.slow else ()
        watcher = Watcher(screen.display)
        results = {program: [] for program in programs}
        for program in programs:  # warm the caches
            measure(watcher, screen, program, prefix)
        for _ in range(options.rounds):
            for program in programs:
                results[program].append(measure(watcher, screen, program, prefix))
    finally:
        screen.close()
        if options.slow:
            os.rmdir(SLOW_GROUP)
    for program, runs in results.items():
        incomplete = sum(not run[2] for run in runs)
        if incomplete:
            print(f"{program}: in {incomplete} of {options.rounds} runs the first full paint was not the final picture")

    def median(program, field):
        return statistics.median(run[field] for run in results[program])

    def ratio(program, field):
        return statistics.median(k[field] / f[field] for k, f in zip(results[kalmirode], results[program]))

    where = f"confined to one core at {options.slow:.0%} of its speed, " if options.slow else ""
    print(f"Kalmirode ({where}median of {options.rounds}): mapped {median(kalmirode, 0) * 1000:.0f} ms, first "
          f"complete paint {median(kalmirode, 1) * 1000:.0f} ms, processor time until then "
          f"{median(kalmirode, 4) * 1000:.0f} ms, peak memory (VmHWM) {median(kalmirode, 3) / 1024:.2f} MiB")
    for name, program in floors.items():
        print(f"against the {name} ({median(program, 0) * 1000:.0f} ms, {median(program, 1) * 1000:.0f} ms, "
              f"{median(program, 4) * 1000:.0f} ms, {median(program, 3) / 1024:.2f} MiB): "
              f"mapped {ratio(program, 0):.2f}x, first paint {ratio(program, 1):.2f}x, "
              f"processor time {ratio(program, 4):.2f}x, memory {ratio(program, 3):.3f}x")
    if options.profile:
        steps = [("spawn", "main", "loading the program and its libraries, before main"),
                 ("main", "application", "QApplication: the platform, the X connection, the style"),
                 ("application", "named", "the desktop's name for the window, the frame on GNOME"),
                 ("named", "fonts", "the font database (fontconfig), which any window with text reads"),
                 ("fonts", "window", "the window made: its form, its fonts matched, icons, the list and its model"),
                 ("window", "shown", "show(): the window's native window, the texts fitted")]
        runs = results[options.profile]
        total = statistics.median(run[1] for run in runs)
        print(f"Where the start-up goes (median of {options.rounds}; first complete paint {total * 1000:.0f} ms):")
        for begin, end, what in steps:
            spent = statistics.median(run[5][end] - (run[5][begin] if begin != "spawn" else 0) for run in runs)
            print(f"  {spent * 1000:6.1f} ms  {spent / total:5.1%}  {what}")
        for name, field in (("to mapped", 0), ("to the first complete paint", 1)):
            spent = statistics.median(run[field] - run[5]["shown"] for run in runs)
            print(f"  {spent * 1000:6.1f} ms  {spent / total:5.1%}  from shown {name}")


if __name__ == "__main__":
    main()
