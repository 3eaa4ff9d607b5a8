"""A private desktop for process-level tests: an X server, a D-Bus session with the
accessibility bus that screen readers use, and the real program in it."""

import os
import subprocess
import time
import unittest

import Xlib.display
import Xlib.error
import Xlib.protocol.event
import Xlib.X

WINDOW_ORIGIN = (385, 138)


class Desktop:
    def __init__(self):
        self._processes = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stderr=subprocess.DEVNULL)
        self._processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as display_number:
            self.display = ":" + display_number.readline().strip()
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True).stdout.split()
        self.bus_address, self._bus_pid = bus[0], int(bus[1])
        self.env = dict(os.environ, DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                        XDG_RUNTIME_DIR=self._runtime_dir(), QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.x = Xlib.display.Display(self.display)

    def _runtime_dir(self):
        path = f"/tmp/kalmirode-test-{os.getpid()}"
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def enable_accessibility(self):
        """Says on the bus that a screen reader listens, as Orca does."""
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                        "string:IsEnabled", "variant:boolean:true"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    def start(self, program, *arguments):
        process = subprocess.Popen([program, *arguments], env=self.env)
        self._processes.append(process)
        return process

    def find_window(self, title, timeout=20):
        """The first viewable top-level window with this title, polled without delay."""
        deadline = time.monotonic() + timeout
        root = self.x.screen().root
        while time.monotonic() < deadline:
            for window in root.query_tree().children:
                try:
                    if window.get_wm_name() == title and window.get_attributes().map_state == Xlib.X.IsViewable:
                        return window.id
                except Xlib.error.BadWindow:
                    pass
            time.sleep(0.002)
        raise TimeoutError(f"no window {title!r}")

    def geometry(self, window):
        geometry = self.x.create_resource_object("window", window).get_geometry()
        return geometry.width, geometry.height

    def click(self, x, y):
        """Clicks at a point given relative to the window's client area."""
        subprocess.run(["xdotool", "mousemove", "--sync", str(WINDOW_ORIGIN[0] + x), str(WINDOW_ORIGIN[1] + y),
                        "click", "1"], env=self.env, check=True)

    def request_close(self, window):
        """Sends what a window manager sends when the close box is clicked."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        target = self.x.create_resource_object("window", window)
        message = Xlib.protocol.event.ClientMessage(window=target, client_type=protocols,
                                                    data=(32, [delete, Xlib.X.CurrentTime, 0, 0, 0]))
        target.send_event(message, event_mask=Xlib.X.NoEventMask)
        self.x.flush()

    def close(self):
        self.x.close()
        for process in reversed(self._processes):
            if process.poll() is None:
                process.kill()
                process.wait()
        try:
            os.kill(self._bus_pid, 9)
        except ProcessLookupError:
            pass


def wait_for_exit(process, timeout):
    """The process's exit status, or None if it still runs after `timeout` seconds."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def wait_until(condition, timeout, interval=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return condition()


def accessible_window(title, timeout=20):
    """The program's window as a screen reader finds it on the accessibility bus."""
    import pyatspi
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            if application is None or application.name != "kalmirode":
                continue
            for window in application:
                if window is not None and window.name == title:
                    return window
        time.sleep(0.1)
    raise TimeoutError(f"no accessible window {title!r}")


def accessible_child(window, role):
    return next(child for child in window if child.getRoleName() == role)


def lines_of(accessible_list):
    return [accessible_list.getChildAtIndex(i).name for i in range(accessible_list.childCount)]


class ProgramTestCase(unittest.TestCase):
    """Starts the program given in KALMIRODE_PROGRAM for each test, in one desktop for all: the
    accessibility client stays bound to the first bus it meets."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.desktop.enable_accessibility()
        os.environ.update(cls.desktop.env)

    def setUp(self):
        self.process = self.desktop.start(os.environ["KALMIRODE_PROGRAM"])
        self.addCleanup(self.process.kill)
        self.window = self.desktop.find_window("Kalmirode")
