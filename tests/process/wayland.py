"""Headless Wayland desktops for process-level tests: the compositors of the desktops schools
install (sway, labwc, GNOME's), each started by the test as an ordinary user, since they refuse to
run as root, and the real program in it with Qt's Wayland plugin, on the test's D-Bus session.
Each desktop reads what its compositor holds (the window's app id, title and frame), types through
the compositor's own input, asks for the close as the close box does, and takes screenshots."""

import json
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import desktop
from program import APP_ID, CONTENT, PLACE

# On labwc, a window rule of a school's administrator puts the window where it goes on X11 and
# Windows, as the README shows.
LABWC_PLACEMENT = f"""<labwc_config>
  <windowRules>
    <windowRule identifier="{APP_ID}">
      <action name="MoveTo" x="{PLACE[0]}" y="{PLACE[1]}" />
    </windowRule>
  </windowRules>
</labwc_config>
"""
SCREEN = (1280, 800)
# The title's colour, and where its ink begins in the window's content: it finds the content.
BLUE = b"\x00\x00\xff"
TITLE_INK = (15, 19)
# Linux's code for a mouse's left button.
BTN_LEFT = 0x110
# The desktop portal's name on the session bus, and the names of the services it starts.
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_SERVICES = ("org.freedesktop.portal.", "org.freedesktop.impl.portal.")
X11_SOCKETS = "/tmp/.X11-unix"
# Compositors refuse to run as root; when the tests run as root, the compositor runs as nobody.
DESKTOP_USER = "nobody"


class CompositorError(RuntimeError):
    pass


def _desktop_user():
    """The user id the compositor runs as, and the command prefix that makes it so."""
    if os.getuid() != 0:
        return os.getuid(), []
    user = pwd.getpwnam(DESKTOP_USER)
    return user.pw_uid, ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]


class Session(desktop.Session):
    """The test's D-Bus session, which also lets in the compositor's user: GNOME's compositor
    serves on it, and a screen reader asks it for the keyboard there. The desktop's portal, through
    which programs read the desktop's settings, is there only once a test starts it."""

    def __init__(self):
        uid, _ = _desktop_user()
        self.config = None
        if uid != os.getuid():
            self.config = tempfile.NamedTemporaryFile("w", prefix="kalmirode-bus-", suffix=".conf")
            self.config.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="{DESKTOP_USER}"/>
  </policy>
</busconfig>
""")
            self.config.flush()
        # The desktop's portal comes only where a test starts it, as a desktop session does.
        super().__init__(bus_config=self.config.name if self.config else None, unstartable=(PORTAL,))

    def close(self):
        super().close()
        if self.config is not None:
            self.config.close()
            self.config = None


class Compositor:
    """A headless compositor in a runtime folder of its own, started for a test and ended with
    close(). `env` is what a program needs to show its windows there."""

    name = None
    desktop_name = None  # what a session of this desktop sets in XDG_CURRENT_DESKTOP
    frame_has_close_button = True
    # What the program may say only because of the test's own input devices, never a pupil's.
    test_noise = ()

    def __init__(self, session, scale=1):
        self.session = session
        # How many of the screen's pixels a logical pixel takes, as a desktop's display settings
        # set it for a high-DPI screen; the screen keeps its size in logical pixels.
        self.scale = scale
        uid, prefix = _desktop_user()
        if os.getuid() == 0:
            # X servers' sockets go here, in a folder every user may write to, which the system
            # makes at start-up (a bare root has no such thing, and GNOME's Xwayland insists).
            os.makedirs(X11_SOCKETS, exist_ok=True)
            os.chown(X11_SOCKETS, 0, 0)
            os.chmod(X11_SOCKETS, 0o1777)
        self.home = tempfile.mkdtemp(prefix=f"kalmirode-{self.name}-")
        self._processes = []
        try:
            self.configure()
            for folder, _, files in os.walk(self.home):
                os.chown(folder, uid, -1)
                for file in files:
                    os.chown(os.path.join(folder, file), uid, -1)
            self.log_path = os.path.join(self.home, "compositor.log")
            env = dict(PATH=os.environ["PATH"], HOME=self.home, XDG_RUNTIME_DIR=self.home, LANG="C.UTF-8",
                       XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                       DBUS_SESSION_BUS_ADDRESS=session.env["DBUS_SESSION_BUS_ADDRESS"],
                       **self.environment())
            with open(self.log_path, "w") as log:
                os.chown(self.log_path, uid, -1)
                self.process = subprocess.Popen([*prefix, *self.command()], env=env, stdin=subprocess.DEVNULL,
                                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            self._processes.append(self.process)
            self.socket = self._await_socket()
            self.env = dict(session.env, WAYLAND_DISPLAY=self.socket, QT_QPA_PLATFORM="wayland",
                            XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP=self.desktop_name)
            self.tool_env = dict(os.environ, **self.env)
            self.ready()
        except BaseException:
            self.close()
            raise

    def _await_socket(self, prefix="wayland-", timeout=60):
        """The compositor's socket whose name begins with `prefix`, once it is there."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.fail(f"ended (status {self.process.returncode}) before it made its {prefix} socket")
            for entry in sorted(os.listdir(self.home)):
                if entry.startswith(prefix) and not entry.endswith(".lock"):
                    # Open to every user: the screen reader runs in a user namespace of its own,
                    # where the test's root has no say over the compositor user's files.
                    socket = os.path.join(self.home, entry)
                    os.chmod(self.home, 0o755)
                    os.chmod(socket, 0o777)
                    return socket
            time.sleep(0.05)
        self.fail(f"made no {prefix} socket in {timeout} s")

    def fail(self, why):
        try:
            with open(self.log_path) as log:
                said = log.read()[-3000:]
        except OSError:
            said = ""
        raise CompositorError(f"{self.name} could not start: it {why}. Its output ends:\n{said}")

    # What each compositor defines.
    def configure(self):
        """Writes the compositor's configuration into its home."""

    def environment(self):
        return {}

    def command(self):
        raise NotImplementedError

    def ready(self):
        """Waits until the compositor takes windows and input."""

    def x_display(self, timeout=20):
        """The X display of the compositor's Xwayland, which it sets up as it starts and runs
        when a first X program comes: on a desktop every program has it in DISPLAY, and Orca
        reads the keyboard map through it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for entry in os.listdir("/tmp"):
                if entry.startswith(".X") and entry.endswith("-lock"):
                    try:
                        with open(os.path.join("/tmp", entry)) as lock:
                            owner = int(lock.read().strip(" \n\0") or 0)
                    except (OSError, ValueError):
                        continue
                    if owner == self.process.pid:
                        return ":" + entry[2:-5]
            time.sleep(0.05)
        self.fail(f"set up no X display in {timeout} s")

    def x_environment(self):
        """What a program needs to reach the compositor's Xwayland."""
        display = self.x_display()
        self._let_in_test_user(display)
        return dict(DISPLAY=display)

    def _let_in_test_user(self, display):
        """Xwayland lets in only the compositor's user; on a desktop, every program is that user's.
        When the test is another user, the compositor's user lets it in, as `xhost` would."""
        uid, prefix = _desktop_user()
        if uid == os.getuid():
            return
        user = pwd.getpwuid(os.getuid()).pw_name
        subprocess.run([*prefix, sys.executable, "-c",
                        "import sys, Xlib.display, Xlib.X\n"
                        "x = Xlib.display.Display(sys.argv[1])\n"
                        "x.change_hosts(Xlib.X.HostInsert, 5, list(b'localuser\\0' + sys.argv[2].encode()))\n"
                        "x.sync()\n", display, user],
                       env=dict(PATH=os.environ["PATH"], HOME=self.home), check=True)

    def start(self, program, *arguments, stderr=None):
        process = subprocess.Popen([program, *arguments], env=self.env, stderr=stderr)
        self._processes.append(process)
        return process

    def close(self):
        """Ends every program and the compositor, waits for each, and removes the runtime folder. The
        compositor leads a session of its own: all of it goes, Xwayland and its helpers with it,
        also those that outlive the compositor itself."""
        for process in reversed(self._processes):
            if process is getattr(self, "process", None):
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:  # nothing of the session left
                    pass
            elif process.poll() is None:
                process.kill()
            process.wait()
        self._processes = []
        shutil.rmtree(self.home, ignore_errors=True)

    def screenshot_ppm(self):
        """The whole screen as a binary PPM."""
        raise NotImplementedError

    def screenshot(self):
        return Picture.from_ppm(self.screenshot_ppm())

    def content_origin(self, timeout=10):
        """Where the window's content begins on the screen, in the screen's pixels, found by its
        blue title, whose ink starts at TITLE_INK in the content, give or take a pixel of hinting:
        no compositor here tells where a window's content is but sway."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.screenshot().bounds_of(BLUE)
            if found is not None:
                return found[0] - TITLE_INK[0] * self.scale, found[1] - TITLE_INK[1] * self.scale
            if time.monotonic() > deadline:
                raise AssertionError("the window's blue title is not on the screen")
            time.sleep(0.1)

    # The pointer, moved and pressed through the compositor as a mouse's are.
    def pointer_to(self, x, y):
        raise NotImplementedError

    def button(self, pressed, button=BTN_LEFT):
        raise NotImplementedError

    def wheel(self, notches):
        """Turns the wheel by notches, down for positive ones."""
        raise NotImplementedError

    def frame_close_button(self, content):
        """The middle of the close button in the window's frame, on the screen, for the window's
        content at `content` (x, y)."""
        raise NotImplementedError

    def click_at(self, x, y):
        """Clicks on the screen at x, y."""
        self.pointer_to(x, y)
        self.button(True)
        self.button(False)

    def frame_around(self, content):
        """The window's frame, as (x, y, width, height) on the screen, around its content there."""
        frame = self.windows()[0]["frame"]
        x, y, width, height = content
        if not (frame[0] <= x and frame[1] <= y and x + width <= frame[0] + frame[2]
                and y + height <= frame[1] + frame[3]):
            raise AssertionError(f"the frame {frame} does not hold the content {content}")
        return frame


class Wlroots(Compositor):
    """A wlroots compositor without a screen or input devices, drawing in software; keys come
    from the test's own virtual keyboard, pictures from the screencopy protocol (grim)."""

    def environment(self):
        return dict(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                    WLR_HEADLESS_OUTPUTS="1")

    def ready(self):
        # A keyboard that stays, as a pupil's does: a seat without one has no keyboard focus, and
        # a keyboard that came and went would take the window's focus with it.
        self._keyboard = VirtualKeyboard(self.socket)
        # A mouse that stays, likewise: a seat has a pointer only while a pointer device is there.
        self._pointer = VirtualPointer(self.socket)

    def close(self):
        for device in ("_keyboard", "_pointer"):
            if getattr(self, device, None) is not None:
                getattr(self, device).close()
                setattr(self, device, None)
        super().close()

    def pointer_to(self, x, y):
        self._pointer.move_to(x, y, *SCREEN)

    def button(self, pressed, button=BTN_LEFT):
        self._pointer.button(button, pressed)

    def wheel(self, notches):
        for _ in range(abs(notches)):
            self._pointer.wheel(1 if notches > 0 else -1)

    def key(self, *keys):
        """Types keys such as "Tab", "space" or "alt+c" on the test's keyboard, into the window that
        has the focus, and returns once the compositor has handled them."""
        for key in keys:
            self._keyboard.type(key)

    def screenshot_ppm(self):
        return subprocess.run(["grim", "-t", "ppm", "-"], env=self.tool_env, check=True,
                              capture_output=True).stdout


class WaylandClient:
    """A client of the test's own on a compositor's Wayland socket, speaking the wire protocol
    itself: the globals it binds, its requests, and a round trip after each, so that the
    compositor has handled them before the test goes on."""

    DISPLAY, REGISTRY, CALLBACK = 1, 2, 3

    def __init__(self, path, timeout=10):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(timeout)
        self.socket.connect(path)
        self._buffer = b""
        self._next_id = 4
        self._send(self.DISPLAY, 1, struct.pack("<I", self.REGISTRY))  # get_registry
        self._send(self.DISPLAY, 0, struct.pack("<I", self.CALLBACK))  # sync
        self._globals = {}
        for sender, opcode, body in self._events_until_done():
            if sender == self.REGISTRY and opcode == 0:  # global
                name, interface, version = self._global(body)
                self._globals.setdefault(interface, (name, version))

    def bind(self, interface, version):
        """A new object for the compositor's global of that interface."""
        if interface not in self._globals:
            self.close()
            raise CompositorError(f"the compositor offers no {interface}")
        name, offered = self._globals[interface]
        new = self.new_id()
        self._send(self.REGISTRY, 0, struct.pack("<I", name) + self._string(interface.encode())
                   + struct.pack("<II", min(version, offered), new))  # bind
        return new

    def new_id(self):
        self._next_id += 1
        return self._next_id - 1

    @staticmethod
    def _string(text):
        data = text + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def _global(body):
        name, length = struct.unpack_from("<II", body)
        interface = body[8:8 + length - 1].decode()
        version, = struct.unpack_from("<I", body, 8 + length + (-length % 4))
        return name, interface, version

    def _send(self, sender, opcode, arguments=b"", fds=()):
        message = struct.pack("<II", sender, (8 + len(arguments)) << 16 | opcode) + arguments
        if fds:
            socket.send_fds(self.socket, [message], list(fds))
        else:
            self.socket.sendall(message)

    def round_trip(self):
        self._send(self.DISPLAY, 0, struct.pack("<I", self.CALLBACK))
        list(self._events_until_done())

    def _events_until_done(self):
        """The events up to the sync callback's done; an error of the compositor's is raised."""
        while True:
            while len(self._buffer) < 8 or len(self._buffer) < struct.unpack_from("<I", self._buffer, 4)[0] >> 16:
                data = self.socket.recv(65536)
                if not data:
                    raise CompositorError(f"the compositor closed the connection of the test's {self.what}")
                self._buffer += data
            sender, word = struct.unpack_from("<II", self._buffer)
            size, opcode = word >> 16, word & 0xFFFF
            body, self._buffer = self._buffer[8:size], self._buffer[size:]
            if sender == self.DISPLAY and opcode == 0:
                message = body[12:].rstrip(b"\0").decode(errors="replace")
                raise CompositorError(f"the compositor refused the test's {self.what}: {message}")
            if sender == self.CALLBACK and opcode == 0:
                return
            yield sender, opcode, body

    def close(self):
        self.socket.close()


class VirtualPointer(WaylandClient):
    """A mouse of the test's own on a wlroots compositor: the virtual pointer protocol
    (zwlr_virtual_pointer_v1). Its events go through the compositor's cursor as a real mouse's do,
    to the program and to the frames the compositor draws."""

    what = "virtual pointer"

    def __init__(self, path):
        super().__init__(path)
        self._time = 0
        manager = self.bind("zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self.new_id()
        self._send(manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer, default seat
        self.round_trip()

    def _frame(self, opcode, arguments):
        self._time += 10
        self._send(self.pointer, opcode, struct.pack("<I", self._time) + arguments)
        self._send(self.pointer, 4)  # frame
        self.round_trip()

    def move_to(self, x, y, width, height):
        self._frame(1, struct.pack("<IIII", x, y, width, height))  # motion_absolute

    def button(self, button, pressed):
        self._frame(2, struct.pack("<II", button, 1 if pressed else 0))

    def wheel(self, direction):
        """One notch of a wheel, down for 1 and up for -1."""
        self._send(self.pointer, 5, struct.pack("<I", 0))  # axis_source: wheel
        self._frame(7, struct.pack("<Iii", 0, direction * 15 * 256, direction))  # axis_discrete


class VirtualKeyboard(WaylandClient):
    """A keyboard of the test's own on a wlroots compositor, there for as long as the compositor, as
    a pupil's is: the virtual keyboard protocol (zwp_virtual_keyboard_v1), with a US keymap made by
    xkbcommon and given to the compositor once, before any key. Keys are named as xkbcommon names
    their symbols ("Tab", "space", "t"), with modifiers before them ("alt+c", "shift+Tab")."""

    what = "virtual keyboard"
    MODIFIERS = {"shift": ("Shift", "Shift_L"), "ctrl": ("Control", "Control_L"), "alt": ("Mod1", "Alt_L")}

    def __init__(self, path):
        super().__init__(path)
        self._time = 0
        self._keymap = Keymap()
        seat = self.bind("wl_seat", 1)
        manager = self.bind("zwp_virtual_keyboard_manager_v1", 1)
        self.keyboard = self.new_id()
        self._send(manager, 0, struct.pack("<II", seat, self.keyboard))  # create_virtual_keyboard
        text = self._keymap.text.encode() + b"\0"
        keymap = os.memfd_create("kalmirode-keymap")
        try:
            os.write(keymap, text)
            self._send(self.keyboard, 0, struct.pack("<II", 1, len(text)), fds=[keymap])  # keymap, xkb v1
        finally:
            os.close(keymap)
        self.round_trip()

    def _key(self, code, pressed):
        self._time += 10
        self._send(self.keyboard, 1, struct.pack("<III", self._time, code, 1 if pressed else 0))  # key

    def _modifiers(self, mask):
        self._send(self.keyboard, 2, struct.pack("<IIII", mask, 0, 0, 0))  # depressed, latched, locked, group

    def type(self, key):
        *modifiers, name = key.split("+")
        mask = 0
        for modifier in modifiers:
            index, symbol = self.MODIFIERS[modifier]
            self._key(self._keymap.code(symbol), True)
            mask |= 1 << self._keymap.modifier(index)
            self._modifiers(mask)
        code = self._keymap.code(name)
        self._key(code, True)
        self._key(code, False)
        for modifier in reversed(modifiers):
            index, symbol = self.MODIFIERS[modifier]
            self._key(self._keymap.code(symbol), False)
            mask &= ~(1 << self._keymap.modifier(index))
            self._modifiers(mask)
        self.round_trip()


class Keymap:
    """A US keyboard's keymap as xkbcommon makes it, its text, and the evdev code of each symbol."""

    def __init__(self):
        import ctypes
        xkb = ctypes.CDLL("libxkbcommon.so.0")
        xkb.xkb_context_new.restype = ctypes.c_void_p
        xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
        xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        xkb.xkb_keymap_get_as_string.restype = ctypes.c_void_p
        xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xkb.xkb_keymap_mod_get_index.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        xkb.xkb_keymap_key_get_syms_by_level.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                                         ctypes.c_uint32, ctypes.POINTER(ctypes.POINTER(ctypes.c_uint32))]
        xkb.xkb_keysym_get_name.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t]
        xkb.xkb_keymap_unref.argtypes = [ctypes.c_void_p]
        xkb.xkb_context_unref.argtypes = [ctypes.c_void_p]
        libc = ctypes.CDLL(None)
        libc.free.argtypes = [ctypes.c_void_p]
        context = xkb.xkb_context_new(0)
        keymap = xkb.xkb_keymap_new_from_names(context, None, 0)  # the default names: evdev, pc105, us
        if not keymap:
            raise CompositorError("xkbcommon made no keymap")
        try:
            text = xkb.xkb_keymap_get_as_string(keymap, 1)
            self.text = ctypes.string_at(text).decode()
            libc.free(text)
            self._modifiers = {name: xkb.xkb_keymap_mod_get_index(keymap, name.encode()) for name in ("Shift", "Control", "Mod1")}
            # Each symbol's first key on level 1, as X11 keycodes, which are evdev's plus 8.
            self._codes = {}
            name = ctypes.create_string_buffer(64)
            for keycode in range(8, 256):
                syms = ctypes.POINTER(ctypes.c_uint32)()
                for i in range(xkb.xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, ctypes.byref(syms))):
                    if xkb.xkb_keysym_get_name(syms[i], name, len(name)) > 0:
                        self._codes.setdefault(name.value.decode(), keycode - 8)
        finally:
            xkb.xkb_keymap_unref(keymap)
            xkb.xkb_context_unref(context)

    def code(self, symbol):
        return self._codes[symbol]

    def modifier(self, name):
        return self._modifiers[name]


class Sway(Wlroots):
    name = "sway"
    desktop_name = "sway"
    frame_has_close_button = False  # its title bars show the title alone
    # sway 1.10 hands a new virtual keyboard to the program before it has been given its keymap, as
    # "no keymap", which Qt 6.8 reports; every real keyboard comes with its keymap.
    test_noise = ("qt.qpa.wayland: unknown keymap format: 0",)

    def configure(self):
        with open(os.path.join(self.home, "config"), "w") as config:
            # Windows float, as on the stacking desktops of schools, rather than tile.
            config.write(f"output HEADLESS-1 resolution {SCREEN[0] * self.scale}x{SCREEN[1] * self.scale}"
                         f" scale {self.scale}\n"
                         "xwayland disable\n"
                         "for_window [app_id=\".*\"] floating enable\n")

    def command(self):
        return ["sway", "--config", os.path.join(self.home, "config")]

    def ready(self):
        super().ready()
        self.tool_env["SWAYSOCK"] = self._await_socket("sway-ipc")

    def _ipc(self, *arguments):
        return json.loads(subprocess.run(["swaymsg", "--raw", *arguments], env=self.tool_env, check=True,
                                         capture_output=True, text=True).stdout)

    def windows(self):
        """Each window the compositor shows: its app id, title, and where its content and its frame
        are on the screen."""
        found = []

        def walk(node):
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                if child.get("pid"):
                    rect, inner = child["rect"], child["window_rect"]
                    content = (rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"], inner["height"])
                    frame = (rect["x"], rect["y"] - child["deco_rect"]["height"], rect["width"],
                             rect["height"] + child["deco_rect"]["height"])
                    found.append(dict(app_id=child["app_id"], title=child["name"], frame=frame, content=content))
                walk(child)

        walk(self._ipc("-t", "get_tree"))
        return found

    def request_close(self):
        """What clicking the window's close box asks of the program."""
        self._ipc(f"[app_id=\"{APP_ID}\"]", "kill")


class Labwc(Wlroots):
    name = "labwc"
    desktop_name = "labwc:wlroots"

    def configure(self):
        folder = os.path.join(self.home, ".config", "labwc")
        os.makedirs(folder)
        with open(os.path.join(folder, "rc.xml"), "w") as rc:
            rc.write(LABWC_PLACEMENT)

    def command(self):
        return ["labwc", "--config-dir", os.path.join(self.home, ".config", "labwc")]

    def ready(self):
        super().ready()
        # labwc has no setting for the size of a screen: a headless one starts at 1280 x 720.
        subprocess.run(["wlr-randr", "--output", "HEADLESS-1", "--custom-mode",
                        f"{SCREEN[0] * self.scale}x{SCREEN[1] * self.scale}", "--scale", str(self.scale)],
                       env=self.tool_env, check=True)

    def frame_around(self, content):
        """labwc tells no one where a window is; the rule put its frame's corner at the place, and
        the border is as wide at the sides and the bottom."""
        x, y, width, height = content
        left, top = PLACE
        border = x - left
        if not (0 <= border < 10 and 0 < y - top < 60):
            raise AssertionError(f"the content at {content} is not framed from {PLACE}")
        return left, top, width + 2 * border, y - top + height + border

    def frame_close_button(self, content):
        """labwc's own button, the rightmost of the title bar in its default layout, 26 pixels wide
        (its theme's default) and as high as the bar, over the window's right edge."""
        x, y = content
        return x + CONTENT[0] - 13, (PLACE[1] + y) // 2

    def _toplevel(self, *arguments):
        return subprocess.run(["wlrctl", "toplevel", *arguments], env=self.tool_env, capture_output=True, text=True)

    def windows(self):
        """The program's window if the compositor lists it with its app id and title; labwc tells
        its windows' places to no one, so the frame is left open."""
        found = self._toplevel("find", f"app_id:{APP_ID}", "title:Kalmirode").returncode == 0
        return [dict(app_id=APP_ID, title="Kalmirode", frame=None)] if found else []

    def request_close(self):
        self._toplevel("close", f"app_id:{APP_ID}").check_returncode()


class Picture:
    """An RGB picture, read from a binary PPM, in which a smaller one can be looked for."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @classmethod
    def from_ppm(cls, data):
        fields, position = [], 0
        while len(fields) < 4:
            while data[position:position + 1].isspace():
                position += 1
            if data[position:position + 1] == b"#":
                position = data.index(b"\n", position)
                continue
            end = position
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[position:end])
            position = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(fields[1]), int(fields[2])
        return cls(width, height, data[position + 1:position + 1 + width * height * 3])

    def row(self, y, x=0, width=None):
        width = self.width - x if width is None else width
        start = (y * self.width + x) * 3
        return self.pixels[start:start + width * 3]

    def crop(self, x, y, width, height):
        return Picture(width, height, b"".join(self.row(y + i, x, width) for i in range(height)))

    def find(self, part):
        """Where `part` shows whole in this picture, as (x, y), or None."""
        first = part.row(0)
        for y in range(self.height - part.height + 1):
            line = self.row(y)
            start = line.find(first)
            while start >= 0:
                if start % 3 == 0:
                    x = start // 3
                    if x + part.width <= self.width and all(
                            self.row(y + i, x, part.width) == part.row(i) for i in range(part.height)):
                        return x, y
                start = line.find(first, start + 1)
        return None

    def bounds_of(self, colour):
        """The smallest (x, y, width, height) that holds every pixel of this colour, or None."""
        rows = [y for y in range(self.height) if self._column(self.row(y), colour) is not None]
        if not rows:
            return None
        columns = [x for y in rows for x in self._columns(self.row(y), colour)]
        return min(columns), rows[0], max(columns) - min(columns) + 1, rows[-1] - rows[0] + 1

    @staticmethod
    def _columns(row, colour):
        start = row.find(colour)
        while start >= 0:
            if start % 3 == 0:
                yield start // 3
            start = row.find(colour, start + 1)

    @classmethod
    def _column(cls, row, colour):
        return next(cls._columns(row, colour), None)

    def to_ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.pixels


class GnomeShell(Compositor):
    """GNOME's own compositor with a virtual monitor and no X server. It lets the test in by
    running in its unsafe mode, which opens its scripting interface on D-Bus: through it the test
    reads the windows as the shell holds them, types on a virtual keyboard of the shell's own, and
    closes a window as its close button does; pictures come from the shell's screenshot service."""

    name = "gnome-shell"
    desktop_name = "GNOME"

    def environment(self):
        # The shell wants a system bus too; the session's stands in for it, and the services the
        # shell looks for there (accounts, power, logins) are missing, as on a bare machine.
        return dict(XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP=self.desktop_name,
                    DBUS_SYSTEM_BUS_ADDRESS=self.session.env["DBUS_SESSION_BUS_ADDRESS"])

    def command(self):
        return ["gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                f"{SCREEN[0] * self.scale}x{SCREEN[1] * self.scale}", "--unsafe-mode"]

    def ready(self, timeout=60):
        from gi.repository import Gio, GLib
        self._bus = Gio.DBusConnection.new_for_address_sync(
            self.session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.fail(f"ended (status {self.process.returncode})")
            self._end_stuck_spawns()
            # The shell tells the end of its start-up only inside itself, by the layout manager's
            # startup-complete, which may have come before a test could listen for it: so its state
            # is asked. The shell starts in its overview, as after a login; a pupil's first click
            # leaves it.
            try:
                if self.eval("Main.layoutManager._startingUp || (Main.overview.hide(), Main.overview.visible)") == "false":
                    break
            except (GLib.Error, RuntimeError):  # the shell not yet on the bus, or its layout not yet made
                pass
            time.sleep(0.1)
        else:
            self.fail(f"did not finish starting in {timeout} s")
        # The keyboard is made once: the shell takes a new device in a while, and drops keys until
        # then. The backend is the stage's since GNOME 44, Clutter's own before.
        self.eval("const Clutter = imports.gi.Clutter;"
                  "global._testSeat = (global.stage.context?.get_backend() ?? Clutter.get_default_backend())"
                  ".get_default_seat();"
                  "global._testKeyboard = global._testSeat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);"
                  "global._testPointer = global._testSeat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);"
                  "true")
        self._portal = None
        if self.scale != 1:
            self._scale_monitor()

    def _scale_monitor(self):
        """Scales the virtual monitor as GNOME's display settings do, through mutter's own interface."""
        from gi.repository import GLib
        config = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig")
        serial, monitors, _, _ = self._bus.call_sync(*config, "GetCurrentState", None, None, 0, 10000, None).unpack()
        connector, modes = monitors[0][0][0], monitors[0][1]
        temporary = 1
        self._bus.call_sync(*config, "ApplyMonitorsConfig", GLib.Variant(
            "(uua(iiduba(ssa{sv}))a{sv})",
            (serial, temporary, [(0, 0, float(self.scale), 0, True, [(connector, modes[0][0], {})])], {})),
            None, 0, 10000, None)

    def _end_stuck_spawns(self, grace=5):
        """Ends each child of the shell that still runs the shell's own program seconds after the
        fork. GNOME Shell 43 starts ibus-daemon twice as it starts up, with JavaScript to run in the
        forked child before it becomes ibus-daemon; when another of the shell's threads held GLib's
        type lock at the fork, that child waits for the lock for ever, the shell for the child, and
        the child keeps the shell's bus name after the shell has gone. Ended, it lets the shell go
        on, as after any failed start of ibus-daemon."""
        try:
            program = os.readlink(f"/proc/{self.process.pid}/exe")
        except OSError:  # the shell has just ended
            return
        with open("/proc/uptime") as uptime:
            now = float(uptime.read().split()[0])
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                parent, started = int(fields[1]), int(fields[19]) / os.sysconf("SC_CLK_TCK")
                if (parent == self.process.pid and now - started > grace
                        and os.readlink(f"/proc/{entry}/exe") == program):
                    os.kill(int(entry), signal.SIGKILL)
            except OSError:  # a process that has just ended
                continue

    def pointer_to(self, x, y):
        self.eval("global._testPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(), "
                  f"{x}, {y}); true")

    def button(self, pressed, button=BTN_LEFT):
        state = "PRESSED" if pressed else "RELEASED"
        self.eval("const Clutter = imports.gi.Clutter;"
                  f"global._testPointer.notify_button(imports.gi.GLib.get_monotonic_time(), {button - BTN_LEFT + 1},"
                  f" Clutter.ButtonState.{state}); true")

    def wheel(self, notches):
        direction = "DOWN" if notches > 0 else "UP"
        self.eval("const Clutter = imports.gi.Clutter;"
                  + f"global._testPointer.notify_discrete_scroll(imports.gi.GLib.get_monotonic_time(),"
                    f" Clutter.ScrollDirection.{direction}, Clutter.ScrollSource.WHEEL);" * abs(notches)
                  + "true")

    # Qt draws the frame on GNOME: its plain frame, or from Qt 6.8 on its Adwaita-like one, told apart
    # by how far the frame reaches beyond the content; and where each has its close button, from the
    # frame's top right corner (qtwayland's decorations, bradient and adwaita).
    QT_FRAMES = {(6, 33): ("plain", (-17, 15)), (2, 40): ("Adwaita", (-24, 20))}

    def frame(self):
        """Which of Qt's frames the window has."""
        frame = self.windows()[0]["frame"]
        found = self.QT_FRAMES.get((frame[2] - CONTENT[0], frame[3] - CONTENT[1]))
        if found is None:
            raise AssertionError(f"the frame {frame} is none of Qt's")
        return found[0]

    def frame_close_button(self, content):
        frame = self.windows()[0]["frame"]
        _, (right, down) = self.QT_FRAMES[(frame[2] - CONTENT[0], frame[3] - CONTENT[1])]
        return frame[0] + frame[2] + right, frame[1] + down

    def start_settings_portal(self, timeout=30):
        """Starts the desktop's portal as a GNOME session has it: its services find the desktop
        (this compositor and GNOME) in the session's environment, and GNOME's own backend answers
        for the desktop's settings."""
        environment = dict(WAYLAND_DISPLAY=self.socket, XDG_CURRENT_DESKTOP=self.desktop_name,
                           XDG_SESSION_TYPE="wayland")
        self._call_bus("UpdateActivationEnvironment", "(a{ss})", environment)
        self._portal = subprocess.Popen(["/usr/libexec/xdg-desktop-portal"], env=dict(self.session.env, **environment),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while not self._answers_settings():
            if self._portal.poll() is not None:
                self.fail(f"could not start the settings portal (status {self._portal.returncode})")
            if time.monotonic() > deadline:
                self.fail(f"started no settings portal that answered in {timeout} s")
            time.sleep(0.2)

    def _answers_settings(self):
        from gi.repository import GLib
        try:
            self._bus.call_sync(PORTAL, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read",
                                GLib.Variant("(ss)", ("org.gnome.desktop.wm.preferences", "button-layout")),
                                None, 0, 5000, None)
            return True
        except GLib.Error:
            return False

    def _call_bus(self, method, signature, *arguments):
        from gi.repository import GLib
        return self._bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                   GLib.Variant(signature, arguments) if signature else None, None, 0, 10000,
                                   None).unpack()

    def close(self):
        """Ends the portal and the services it started on the session, then the desktop."""
        if getattr(self, "_portal", None) is not None:
            from gi.repository import GLib
            for name in self._call_bus("ListNames", None)[0]:
                if name.startswith(PORTAL_SERVICES) or name == "org.freedesktop.impl.portal.PermissionStore":
                    try:
                        os.kill(self._call_bus("GetConnectionUnixProcessID", "(s)", name)[0], 9)
                    except (ProcessLookupError, GLib.Error):  # gone already, or its name with it
                        pass
            self._portal.kill()
            self._portal.wait()
            self._portal = None
        super().close()

    def _call(self, interface, path, method, signature, *arguments, timeout_ms=10000):
        from gi.repository import GLib
        return self._bus.call_sync("org.gnome.Shell", path, interface, method,
                                   GLib.Variant(signature, arguments), None, 0, timeout_ms, None).unpack()

    def eval(self, script):
        """What the script's last expression comes to, as the shell prints it."""
        done, result = self._call("org.gnome.Shell", "/org/gnome/Shell", "Eval", "(s)", script)
        if not done:
            raise RuntimeError(f"the shell refused or failed {script!r}: {result}")
        return result

    def windows(self):
        return [dict(app_id=window["app_id"], title=window["title"], frame=tuple(window["frame"]))
                for window in json.loads(json.loads(self.eval(
                    "JSON.stringify(global.get_window_actors().map(a => a.meta_window)"
                    ".filter(w => w.get_window_type() === imports.gi.Meta.WindowType.NORMAL).map(w => {"
                    " const f = w.get_frame_rect();"
                    " return {app_id: w.get_wm_class(), title: w.get_title(), frame: [f.x, f.y, f.width, f.height]}; }))")))]

    def key(self, *keys):
        """Types keys such as "Tab", "space" or "alt+c" on the shell's own virtual keyboard."""
        strokes = []
        for key in keys:
            *modifiers, name = key.split("+")
            names = [{"alt": "Alt_L", "shift": "Shift_L", "ctrl": "Control_L"}[m] for m in modifiers] + [name]
            strokes += [(n, True) for n in names] + [(n, False) for n in reversed(names)]
        self.eval("const Clutter = imports.gi.Clutter, GLib = imports.gi.GLib;"
                  + "".join(f"global._testKeyboard.notify_keyval(GLib.get_monotonic_time(), Clutter.KEY_{name},"
                            f" Clutter.KeyState.{'PRESSED' if down else 'RELEASED'});" for name, down in strokes)
                  + "true")

    def request_close(self):
        self.eval("global.get_window_actors().map(a => a.meta_window)"
                  f".find(w => w.get_wm_class() === '{APP_ID}').delete(global.get_current_time()); true")

    def x_environment(self):
        """GNOME's Xwayland lets in whoever has the cookie in the shell's authority file, which it
        gives its own programs in XAUTHORITY; the test's programs get a copy of their own."""
        display = self.x_display()
        found = [entry for entry in os.listdir(self.home) if entry.startswith(".mutter-Xwaylandauth.")]
        if not found:
            self.fail("left no X authority file")
        copy = os.path.join(self.session.runtime_dir, "Xauthority")
        shutil.copyfile(os.path.join(self.home, found[0]), copy)
        return dict(DISPLAY=display, XAUTHORITY=copy)

    def screenshot_ppm(self):
        path = os.path.join(self.home, "screenshot.png")
        done, _ = self._call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "Screenshot",
                             "(bbs)", False, False, path)
        if not done:
            raise RuntimeError("the shell took no screenshot")
        return subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
