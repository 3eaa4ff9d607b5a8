"""The arm64 package for the Raspberry Pi, checked on this x86-64 machine as a teacher meets it, with
the arm64 program run by qemu-user: what the package holds and depends on, the package installed
and its program showing its window and writing a bounded run, and the endless wish running to a
full stack on a clock sped up from outside. test_arm64.py with KALMIRODE_DEB (the .deb),
KALMIRODE_PROGRAM (the arm64 program as built) and KALMIRODE_FASTCLOCK (bench/fastclock.cpp built
for arm64) set. Installing needs root, as CI runs it."""

import os
import re
import resource
import signal
import subprocess
import tempfile
import unittest

import desktop
from program import APP_ID, BOUNDED_RUN, CLOSING, CONTENT, CONTINUATION, WUNSCH_1, WUNSCH_2

PACKAGE = os.environ.get("KALMIRODE_DEB", "")
ARCHITECTURE = "aarch64-linux-gnu"
# qemu-user cannot grow a program's stack when the program raises its limit, as the kernel does:
# the installed program starts with the 16 MiB it would raise its limit to on a Raspberry Pi.
PI_STACK = 16 * 1024 * 1024


# The same files as the x86-64 package: program, menu entry, icons, metainfo, manual page.
FILES = ["/usr/bin/kalmirode",
         f"/usr/share/applications/{APP_ID}.desktop",
         "/usr/share/doc/kalmirode/changelog.gz",
         "/usr/share/doc/kalmirode/copyright",
         *(f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in (128, 16, 256, 32, 48, 64)),
         f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
         "/usr/share/man/man6/kalmirode.6.gz",
         f"/usr/share/metainfo/{APP_ID}.metainfo.xml"]


class EmulatedDesktop(desktop.Desktop):
    def start(self, program, *arguments, stack=PI_STACK, environment=()):
        """Starts an arm64 program under qemu-user with this stack limit, soft and hard, and these
        variables set for the program alone."""
        settings = [option for variable in environment for option in ("-E", variable)]
        process = subprocess.Popen(["qemu-aarch64", *settings, program, *arguments], env=self.env,
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, stack)))
        self._processes.append(process)
        return process


SESSION = None


def setUpModule():
    """One D-Bus session for all: the accessibility client stays bound to the first bus it meets."""
    global SESSION
    SESSION = desktop.Session()
    unittest.addModuleCleanup(SESSION.close)
    desktop.listen_on(SESSION)


def german(number):
    return f"{number:,}".replace(",", ".")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class PackageContentsTest(unittest.TestCase):
    def test_holds_the_files_of_the_x86_64_package(self):
        listing = run("dpkg-deb", "--contents", PACKAGE).splitlines()
        files = [line.split()[-1][1:] for line in listing if not line.startswith("d")]
        self.assertEqual(files, FILES)

    def test_is_kalmirode_for_arm64(self):
        self.assertEqual(run("dpkg-deb", "--field", PACKAGE, "Package", "Version", "Architecture").splitlines(),
                         ["Package: kalmirode", "Version: 1.0.0", "Architecture: arm64"])

    def test_program_is_stripped_for_arm64(self):
        folder = self.unpacked()
        description = run("file", "--brief", os.path.join(folder, "usr/bin/kalmirode"))
        self.assertRegex(description, r"^ELF 64-bit LSB pie executable, ARM aarch64, .*, stripped$")

    def test_depends_on_the_arm64_packages_of_every_library_it_loads(self):
        """Every library the program is linked against comes from a package it depends on, which
        dpkg then installs for arm64, and so do the X11 and Wayland platform plugins, Qt SVG for the
        frame on GNOME and Arial's metrics, which Qt loads at run time."""
        folder = self.unpacked()
        dynamic = run("readelf", "--dynamic", os.path.join(folder, "usr/bin/kalmirode"))
        libraries = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)
        # A library's path is /lib/... or /usr/lib/..., as its package lists it.
        owners = {line.split(":")[0] for library in libraries
                  for line in run("dpkg-query", "--search", f"/*lib/{ARCHITECTURE}/{library}").splitlines()}
        depends = run("dpkg-deb", "--field", PACKAGE, "Depends").strip()
        names = {dependency.split()[0] for dependency in depends.split(", ")}
        self.assertEqual(names, owners | {"qt6-qpa-plugins", "qt6-wayland", "libqt6svg6", "fonts-liberation2"}, depends)

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--fail-on", "error", PACKAGE], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)

    def unpacked(self):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        run("dpkg-deb", "--extract", PACKAGE, folder)
        return folder


def open_program(test, program, **start):
    """A private X server, the arm64 program started in it, its window once mapped, and its list
    as a screen reader reads it."""
    screen = EmulatedDesktop(SESSION)
    test.addCleanup(screen.close)
    process = screen.start(program, **start)
    window = screen.find_window("Kalmirode", timeout=120)
    output = desktop.accessible_child(desktop.accessible_window(process, timeout=120), "list")
    return screen, process, window, output


@unittest.skipUnless(os.geteuid() == 0, "installs the package on this machine, so needs root")
class InstalledPackageTest(unittest.TestCase):
    """Installed as on a Raspberry Pi, into this machine's Debian with arm64 as its second
    architecture, so that dpkg resolves the package's dependencies to arm64 packages."""

    @classmethod
    def setUpClass(cls):
        subprocess.run(["dpkg", "--install", PACKAGE], check=True, stdout=subprocess.DEVNULL)
        cls.addClassCleanup(subprocess.run, ["dpkg", "--remove", "kalmirode"], check=True, stdout=subprocess.DEVNULL)

    def test_installed_for_arm64(self):
        self.assertEqual(run("dpkg-query", "--show", "--showformat=${Architecture} ${Status}", "kalmirode"),
                         "arm64 install ok installed")

    def test_installed_program_writes_a_bounded_run(self):
        screen, process, window, output = open_program(self, "/usr/bin/kalmirode")
        self.assertEqual(screen.geometry(window), CONTENT)
        screen.click(*WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: output.childCount == 74, 120), output.childCount)
        self.assertEqual(desktop.lines_of(output), BOUNDED_RUN)
        screen.request_close(window)
        self.assertEqual(desktop.wait_for_exit(process, 60), 0)


class FullStackTest(unittest.TestCase):
    # A stack of 512 KiB given from outside, half of it the reserve the program keeps free below
    # the deepest call: its end comes after about 8,000 levels, within a minute under qemu-user on
    # a clock 4,000 times as fast. The full 16 MiB takes half an hour: bench/sixdays.py runs it.
    STACK = 512 * 1024
    RESERVE = 256 * 1024
    LEVEL = 32  # bytes of stack per level of Wunsch1 on arm64 (tst_wishes holds it there)
    # At most, what the limit holds besides the levels: the environment and arguments at the top
    # of the stack, main and the event loop down to the first Wunsch1 (7.4 KiB in the benchmark).
    # A level of 48 bytes instead of 32 would leave a third of the levels out.
    BESIDES_LEVELS = 32 * 1024

    def test_endless_wish_ends_cleanly_on_a_full_stack(self):
        screen, process, window, output = open_program(
            self, os.environ["KALMIRODE_PROGRAM"], stack=self.STACK,
            environment=[f"LD_PRELOAD={os.environ['KALMIRODE_FASTCLOCK']}", "KALMIRODE_CLOCK_FACTOR=4000"])
        os.kill(process.pid, signal.SIGUSR1)
        screen.click(*WUNSCH_1)

        def last_line():
            lines = output.childCount
            line = output.getChildAtIndex(lines - 1) if lines else None
            return line.name if line is not None else ""  # None: the bus did not answer in time
        self.assertTrue(desktop.wait_until(lambda: last_line().startswith("Der Stapelspeicher ist voll"), 600,
                                           interval=1), last_line())
        os.kill(process.pid, signal.SIGUSR2)

        lines = output.childCount
        calls = lines - 2
        self.assertEqual(last_line(), f"Der Stapelspeicher ist voll: nach {german(calls)} Aufrufen bricht die "
                                      "Rekursion ab.")
        self.assertEqual({output.getChildAtIndex(i).name for i in (1, lines // 2, lines - 2)}, {CONTINUATION})
        room = self.STACK - self.RESERVE
        self.assertGreater(calls, (room - self.BESIDES_LEVELS) // self.LEVEL)
        self.assertLessEqual(calls, room // self.LEVEL)
        self.assertIn("Aktive Aufrufe: Wunsch1 0, Wunsch2 0", output.description)

        # Every call has returned: the window works as before, and closes.
        screen.click(*WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: output.childCount == lines + 74, 120), output.childCount - lines)
        self.assertEqual(output.getChildAtIndex(lines + 73).name, CLOSING)
        screen.request_close(window)
        self.assertEqual(desktop.wait_for_exit(process, 60), 0)


if __name__ == "__main__":
    unittest.main()
