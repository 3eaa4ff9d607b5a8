"""Headless Wayland desktops for process-level tests: the compositors of the desktops schools
install (sway, labwc, GNOME's), each started by the test as an ordinary user, since they refuse to
run as root, and the real program in it with Qt's Wayland plugin, on the test's D-Bus session.
Each desktop reads what its compositor holds (the window's app id, title and frame), types through
the compositor's own input, asks for the close as the close box does, and takes screenshots."""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

import desktop

APP_ID = "org.kalmirode.Kalmirode"
# Where the window's frame goes on X11 and Windows; on labwc, a window rule of a school's
# administrator puts it there, as the README shows.
PLACE = (385, 138)
LABWC_PLACEMENT = f"""<labwc_config>
  <windowRules>
    <windowRule identifier="{APP_ID}">
      <action name="MoveTo" x="{PLACE[0]}" y="{PLACE[1]}" />
    </windowRule>
  </windowRules>
</labwc_config>
"""
SCREEN = (1280, 800)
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
    serves on it, and a screen reader asks it for the keyboard there."""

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
        super().__init__(bus_config=self.config.name if self.config else None)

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
    # What the program may say only because of the test's own input devices, never a pupil's.
    test_noise = ()

    def __init__(self, session):
        self.session = session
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

    def _await_socket(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.fail(f"ended at once (status {self.process.returncode})")
            for entry in sorted(os.listdir(self.home)):
                if entry.startswith("wayland-") and not entry.endswith(".lock"):
                    # Open to every user: the screen reader runs in a user namespace of its own,
                    # where the test's root has no say over the compositor user's files.
                    socket = os.path.join(self.home, entry)
                    os.chmod(self.home, 0o755)
                    os.chmod(socket, 0o777)
                    return socket
            time.sleep(0.05)
        self.fail(f"made no Wayland socket in {timeout} s")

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
        """Ends every program and the compositor, waits for each, and removes the runtime folder."""
        for process in reversed(self._processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        self._processes = []
        shutil.rmtree(self.home, ignore_errors=True)

    def screenshot_ppm(self):
        """The whole screen as a binary PPM."""
        raise NotImplementedError

    def screenshot(self):
        return Picture.from_ppm(self.screenshot_ppm())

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
    from a virtual keyboard (wtype), pictures from the screencopy protocol (grim)."""

    def environment(self):
        return dict(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                    WLR_HEADLESS_OUTPUTS="1")

    def ready(self):
        # A keyboard that stays, as a pupil's does: a seat without one has no keyboard focus, and
        # each wtype's own keyboard goes when it ends, which would take the window's focus with it.
        self._processes.append(subprocess.Popen(["wtype", "-s", "2000000000"], env=self.tool_env))

    def key(self, *keys):
        """Types keys such as "Tab", "space" or "alt+c" on a virtual keyboard, into the window that
        has the focus. The keyboard comes first and stays a moment after the last key, so that the
        program has the keymap before the keys and the keys before the keyboard goes."""
        arguments = []
        for key in keys:
            *modifiers, name = key.split("+")
            for modifier in modifiers:
                arguments += ["-M", modifier]
            arguments += ["-k", name]
            for modifier in reversed(modifiers):
                arguments += ["-m", modifier]
        subprocess.run(["wtype", "-s", "300", *arguments, "-s", "200"], env=self.tool_env, check=True)

    def screenshot_ppm(self):
        return subprocess.run(["grim", "-t", "ppm", "-"], env=self.tool_env, check=True,
                              capture_output=True).stdout


class Sway(Wlroots):
    name = "sway"
    desktop_name = "sway"
    # sway 1.10 hands a new virtual keyboard to the program before wtype has given it its keymap, as
    # "no keymap", which Qt 6.8 reports; every real keyboard comes with its keymap.
    test_noise = ("qt.qpa.wayland: unknown keymap format: 0",)

    def configure(self):
        with open(os.path.join(self.home, "config"), "w") as config:
            # Windows float, as on the stacking desktops of schools, rather than tile.
            config.write(f"output HEADLESS-1 resolution {SCREEN[0]}x{SCREEN[1]}\n"
                         "xwayland disable\n"
                         "for_window [app_id=\".*\"] floating enable\n")

    def command(self):
        return ["sway", "--config", os.path.join(self.home, "config")]

    def ready(self):
        super().ready()
        socket = next(os.path.join(self.home, entry) for entry in os.listdir(self.home) if entry.startswith("sway-ipc"))
        self.tool_env["SWAYSOCK"] = socket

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
        subprocess.run(["wlr-randr", "--output", "HEADLESS-1", "--custom-mode", f"{SCREEN[0]}x{SCREEN[1]}"],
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
                f"{SCREEN[0]}x{SCREEN[1]}", "--unsafe-mode"]

    def ready(self, timeout=60):
        from gi.repository import Gio
        self._bus = Gio.DBusConnection.new_for_address_sync(
            self.session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.fail(f"ended (status {self.process.returncode})")
            try:
                # The shell starts in its overview, as after a login; a pupil's first click leaves it.
                if self.eval("Main.layoutManager._startingUp || (Main.overview.hide(), Main.overview.visible)") == "false":
                    break
            except Exception:  # the shell not yet on the bus
                pass
            time.sleep(0.1)
        else:
            self.fail(f"did not finish starting in {timeout} s")
        # The keyboard is made once: the shell takes a new device in a while, and drops keys until
        # then. The backend is the stage's since GNOME 44, Clutter's own before.
        self.eval("const Clutter = imports.gi.Clutter;"
                  "global._testKeyboard = (global.stage.context?.get_backend() ?? Clutter.get_default_backend())"
                  ".get_default_seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); true")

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
