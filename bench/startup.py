"""Start-up until the window is mapped and until its first complete paint, the processor time spent
until that paint, and peak memory, for Kalmirode and for the floor program, in turns in one run:
startup.py KALMIRODE FLOOR [ROUNDS]; for the Windows build, the two .exe files run under Wine.

Both moments are watched from outside, so the programs carry no hook for it: the X server
reports the window's mapping (SubstructureNotify on the root window) and every drawing on the
screen (a DAMAGE object on the root window). Qt paints all of a window's widgets into its backing
store and then puts the whole window on the screen at once, so the first moment at which drawing
has covered the window's whole area is its first complete paint. Each run checks that: the
window's picture at that moment must equal its picture once it has settled.

The processor time (all threads, from the kernel's scheduler statistics) hardly depends on what
else the machine runs, unlike the times on the clock, which grow with every other busy process."""

import os
import select
import statistics
import sys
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


def measure(watcher, screen, program):
    """Seconds until mapped, seconds until the first complete paint, whether that paint was the
    settled picture, the peak resident memory in KiB, and the processor seconds until the paint."""
    watcher.drain()
    started = time.monotonic()
    process = screen.start(*program.split())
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
    return mapped, painted, complete, peak_kib, processor


def main():
    kalmirode, floor = sys.argv[1:3]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    screen = desktop.Desktop()
    if kalmirode.endswith(".exe"):  # the Windows build, under Wine in the prefix WINEPREFIX names
        del screen.env["QT_QPA_PLATFORM"]
        kalmirode, floor = "wine " + kalmirode, "wine " + floor
    try:
        watcher = Watcher(screen.display)
        programs = (kalmirode, floor, floor + " --text")
        results = {program: [] for program in programs}
        for program in programs:  # warm the caches
            measure(watcher, screen, program)
        for _ in range(rounds):
            for program in programs:
                results[program].append(measure(watcher, screen, program))
    finally:
        screen.close()
    median = {program: [statistics.median(run[i] for run in runs) for i in (0, 1, 3, 4)]
              for program, runs in results.items()}
    for program, runs in results.items():
        incomplete = sum(not run[2] for run in runs)
        if incomplete:
            print(f"{program}: in {incomplete} of {rounds} runs the first full paint was not the final picture")
    k_mapped, k_painted, k_mem, k_cpu = median[kalmirode]
    print(f"Kalmirode (median of {rounds}): mapped {k_mapped * 1000:.0f} ms, first complete paint "
          f"{k_painted * 1000:.0f} ms, processor time until then {k_cpu * 1000:.0f} ms, "
          f"peak memory (VmHWM) {k_mem / 1024:.2f} MiB")
    for name, program in (("floor", floor), ("floor with text", floor + " --text")):
        f_mapped, f_painted, f_mem, f_cpu = median[program]
        print(f"against the {name} ({f_mapped * 1000:.0f} ms, {f_painted * 1000:.0f} ms, {f_cpu * 1000:.0f} ms, "
              f"{f_mem / 1024:.2f} MiB): mapped {k_mapped / f_mapped:.2f}x, first paint {k_painted / f_painted:.2f}x "
              f"(goal <= 1.5), processor time {k_cpu / f_cpu:.2f}x, memory {k_mem / f_mem:.3f}x (goal <= 1.25)")


if __name__ == "__main__":
    main()
