"""A private desktop for process-level tests: an X server, a D-Bus session with the
accessibility bus that screen readers use, and the real program in it."""

import os
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

import Xlib.display
import Xlib.error
import Xlib.ext.xtest
import Xlib.protocol.event
import Xlib.X
import Xlib.XK

import program

# The stack limit programs start with: the usual one on Linux, whatever the tests run under.
STACK_LIMIT = 8 * 1024 * 1024
# Variables that would tie the session, the programs or the accessibility client to another screen.
FOREIGN = ("DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS")
# The letters a German keyboard has beyond the US keyboard the X server starts with, lower and upper
# case on one key.
GERMAN_LETTERS = (("adiaeresis", "Adiaeresis"), ("odiaeresis", "Odiaeresis"), ("udiaeresis", "Udiaeresis"),
                  ("ssharp", "question"))


class Session:
    """A D-Bus session with the accessibility bus that screen readers use, in a runtime folder of
    its own. It belongs to no X server, so it can outlive one. A bus configuration may replace the
    session bus's usual one, and services named in `unstartable` are not started on demand: the bus
    takes the runtime folder's own service files first."""

    def __init__(self, bus_config=None, unstartable=()):
        self.runtime_dir = tempfile.mkdtemp(prefix="kalmirode-test-")
        self.env = {name: value for name, value in os.environ.items() if name not in FOREIGN}
        self.env["XDG_RUNTIME_DIR"] = self.runtime_dir
        try:
            services = os.path.join(self.runtime_dir, "dbus-1", "services")
            os.makedirs(services)
            for name in unstartable:
                with open(os.path.join(services, f"{name}.service"), "w") as service:
                    service.write(f"[D-BUS Service]\nName={name}\nExec=/bin/false\n")
            kind = f"--config-file={bus_config}" if bus_config else "--session"
            bus = subprocess.run(["dbus-daemon", kind, "--fork", "--print-address=1", "--print-pid=1"],
                                 env=self.env, check=True, capture_output=True, text=True).stdout.split()
        except BaseException:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            raise
        self.env["DBUS_SESSION_BUS_ADDRESS"], self._bus_pid = bus[0], int(bus[1])

    def enable_accessibility(self):
        """Says on the bus that a screen reader listens, as Orca does."""
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                        "string:IsEnabled", "variant:boolean:true"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    def close(self):
        try:
            os.kill(self._bus_pid, 9)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


class Desktop:
    """A private X server and the programs started in it, on a D-Bus session of its own unless
    one is given."""

    def __init__(self, session=None, screen=(1280, 1024)):
        self._processes = []
        self._own_session = session is None
        self.session = session
        self.x = None
        try:
            if self._own_session:
                self.session = Session()
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen[0]}x{screen[1]}x24",
                 "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
            self._processes.append(xvfb)
            os.close(write_end)
            with os.fdopen(read_end) as display_number:
                self.display = ":" + display_number.readline().strip()
            self.env = dict(self.session.env, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
            self.x = Xlib.display.Display(self.display)
            self._keys = self._add_german_letters()
        except BaseException:
            self.close()
            raise

    def enable_accessibility(self):
        self.session.enable_accessibility()

    def start(self, program, *arguments, stderr=None):
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        soft = STACK_LIMIT if hard == resource.RLIM_INFINITY else min(STACK_LIMIT, hard)
        process = subprocess.Popen([program, *arguments], env=self.env, stderr=stderr,
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (soft, hard)))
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

    def wm_class(self, window):
        """The (instance, class) the X server holds for a window, by whose class a desktop finds
        the program's desktop entry."""
        return self.x.create_resource_object("window", window).get_wm_class()

    def click(self, x, y):
        """Clicks at a point given relative to the window's client area."""
        self.click_at(program.PLACE[0] + x, program.PLACE[1] + y)

    def click_at(self, x, y):
        """Clicks at a point on the screen, with the X server's pointer. (`xdotool mousemove --sync`
        to where the pointer already is can hold the click back for seconds.)"""
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.MotionNotify, x=x, y=y)
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.ButtonPress, 1)
        Xlib.ext.xtest.fake_input(self.x, Xlib.X.ButtonRelease, 1)
        self.x.sync()

    def key(self, *keys, delay_ms=None):
        """Types keys on the X server's keyboard, into the window that has the focus."""
        delay = ["--delay", str(delay_ms)] if delay_ms is not None else []
        subprocess.run(["xdotool", "key", "--clearmodifiers", *delay, *keys], env=self.env, check=True)

    def type(self, text, delay=0.012):
        """Types text key by key on the X server's keyboard, with Shift where a letter needs it, at
        xdotool's pace. Unlike `xdotool type`, it never changes the keyboard map on the way."""
        shift = self.x.keysym_to_keycode(Xlib.XK.string_to_keysym("Shift_L"))
        for character in text:
            keycode, shifted = self._keys[character]
            strokes = [shift, keycode] if shifted else [keycode]
            for stroke in strokes:
                Xlib.ext.xtest.fake_input(self.x, Xlib.X.KeyPress, stroke)
            for stroke in reversed(strokes):
                Xlib.ext.xtest.fake_input(self.x, Xlib.X.KeyRelease, stroke)
            self.x.sync()
            time.sleep(delay)

    def _add_german_letters(self):
        """Puts the letters only a German keyboard has on spare keys, before any program starts, and
        returns each character the keyboard can type with its key and whether it needs Shift. A tool
        that types a letter missing from the map, as xdotool does, binds it to a spare key for that
        one stroke and then takes it away again: a program that reads the changed map a moment late,
        as a busy one does, then gets another letter or none."""
        first = self.x.display.info.min_keycode
        count = self.x.display.info.max_keycode - first + 1
        mapping = self.x.get_keyboard_mapping(first, count)
        spare = [first + i for i, keysyms in enumerate(mapping) if not any(keysyms)]
        for keycode, names in zip(spare, GERMAN_LETTERS):
            keysyms = [Xlib.XK.string_to_keysym(name) for name in names]
            self.x.change_keyboard_mapping(keycode, [keysyms + [0] * (len(mapping[0]) - len(keysyms))])
        self.x.sync()
        keys = {}
        for i, keysyms in enumerate(self.x.get_keyboard_mapping(first, count)):
            for shifted, keysym in enumerate(keysyms[:2]):
                if 0x20 <= keysym <= 0xff:  # Latin-1, where a keysym is its character's code
                    keys.setdefault(chr(keysym), (first + i, bool(shifted)))
        return keys

    def focus(self, window):
        """Gives the window the keyboard, as a window manager would; there is none here."""
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=self.env, check=True)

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
        """Ends every program, then the X server, and waits for each. Closing again does nothing."""
        if self.x is not None:
            self.x.close()
            self.x = None
        for process in reversed(self._processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        if self._own_session and self.session is not None:
            self.session.close()
            self.session = None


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


def accessible_window(process, title="Kalmirode", timeout=20):
    """The window of this program process as a screen reader finds it on the accessibility bus,
    where programs of earlier tests may linger for a moment."""
    import pyatspi
    from gi.repository import GLib
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            try:
                if application is None or application.get_process_id() != process.pid:
                    continue
            except GLib.Error:  # a program that has just ended
                continue
            for window in application:
                if window is not None and window.name == title:
                    return window
        time.sleep(0.1)
    raise TimeoutError(f"no accessible window {title!r}")


def accessible_child(window, role):
    """The window's first control with the given AT-SPI role, such as "list": compared by the role's
    value, which stays, rather than its printed name, which at-spi2-core words anew now and then."""
    import pyatspi
    value = getattr(pyatspi, "ROLE_" + role.upper().replace(" ", "_"))
    return next(child for child in window if child.getRole() == value)


def lines_of(accessible_list):
    return [accessible_list.getChildAtIndex(i).name for i in range(accessible_list.childCount)]


def listen_on(session):
    """Makes this process the screen reader's stand-in on the session: accessibility on, and the
    session's bus, not any other desktop's, in its environment. The accessibility client stays
    bound to the first bus it meets, so a test process listens on one session only."""
    session.enable_accessibility()
    for name in FOREIGN:
        os.environ.pop(name, None)
    os.environ.update(session.env)


class ProgramTestCase(unittest.TestCase):
    """Starts the program given in KALMIRODE_PROGRAM for each test in an X server of its own, and
    ends both after it, so that no test meets what an earlier one left behind. The D-Bus session
    is one for all: the accessibility client stays bound to the first bus it meets."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.addClassCleanup(cls.session.close)
        listen_on(cls.session)

    def setUp(self):
        self.desktop, self.process, self.window = self.open_desktop()

    def open_desktop(self):
        """A new X server with the program started in it, and the program's window; both end after
        the test, or earlier with the desktop's close()."""
        desktop = Desktop(self.session)
        self.addCleanup(desktop.close)
        process = desktop.start(os.environ["KALMIRODE_PROGRAM"])
        return desktop, process, desktop.find_window("Kalmirode")
