"""The Windows program and its installer under Wine, in a private X server: the window, a wish
run, the close box, and a silent install and uninstall. Needs KALMIRODE_EXE, KALMIRODE_SETUP and
KALMIRODE_WINEPREFIX (a ready Wine prefix, copied for each test class so it stays clean), and
KALMIRODE_ICO, the icon the program embeds."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import Xlib.X

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "process"))
import desktop  # noqa: E402
from program import CONTENT, LIST, WUNSCH_2  # noqa: E402

TALE = (350, 180)
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kalmirode"
INSTALL_DIR = "Program Files/Kalmirode"
SHORTCUT = "ProgramData/Microsoft/Windows/Start Menu/Programs/Kalmirode.lnk"


class WineDesktop(desktop.Desktop):
    """The process tests' private X server, with a copy of the Wine prefix; both are thrown away
    afterwards."""

    def __init__(self):
        super().__init__()
        self.folder = tempfile.mkdtemp(prefix="kalmirode-wine-")
        self.prefix = os.path.join(self.folder, "prefix")
        shutil.copytree(os.environ["KALMIRODE_WINEPREFIX"], self.prefix, symlinks=True)
        self.env = {name: value for name, value in self.env.items() if not name.startswith("QT_")}
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

    def close(self):
        subprocess.run(["wineserver", "--kill"], env=self.env)
        super().close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def wine(self, *arguments):
        return self.start("wine", *arguments)

    def drive_c(self, path):
        return os.path.join(self.prefix, "drive_c", path)

    def client_origin(self, window):
        """Where the client area begins on the screen: without a window manager, Wine's X window
        is the client area itself, placed below the caption that Wine leaves out."""
        origin = self.x.create_resource_object("window", window).translate_coords(self.x.screen().root, 0, 0)
        return -origin.x, -origin.y

    def text_rows(self, left, top, width, height):
        """How many pixel rows of this screen area hold dark (text) pixels."""
        data = self.x.screen().root.get_image(left, top, width, height, Xlib.X.ZPixmap, 0xFFFFFFFF).data
        rows = 0
        for y in range(height):
            row = data[y * width * 4:(y + 1) * width * 4]
            if any(row[i] < 96 and row[i + 1] < 96 and row[i + 2] < 96 for i in range(0, len(row), 4)):
                rows += 1
        return rows


# What a bare Windows 10 or 11 has: the program must need no other DLL.
SYSTEM_DLLS = {"advapi32.dll", "authz.dll", "bcrypt.dll", "comdlg32.dll", "crypt32.dll",
               "d3d11.dll", "d3d12.dll", "d3d9.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll",
               "gdi32.dll", "imm32.dll", "kernel32.dll", "mpr.dll", "msvcrt.dll", "netapi32.dll",
               "ntdll.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shcore.dll",
               "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll",
               "version.dll", "winmm.dll", "ws2_32.dll", "wtsapi32.dll"}


class ExecutableTest(unittest.TestCase):
    """The .exe as Windows reads it."""

    @classmethod
    def setUpClass(cls):
        cls.exe = os.environ["KALMIRODE_EXE"]
        cls.headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", "-h", cls.exe], check=True,
                                     capture_output=True, text=True).stdout
        with open(cls.exe, "rb") as exe:
            cls.content = exe.read()

    def header(self, name):
        return re.search(rf"^{name}\s+(\S+)", self.headers, re.MULTILINE).group(1)

    def test_gui_program_with_a_16_mib_stack(self):
        self.assertEqual(self.header("Subsystem"), "00000002")  # Windows GUI, no console
        self.assertEqual(int(self.header("SizeOfStackReserve"), 16), 16 * 1024 * 1024)
        self.assertIn("x86-64", self.headers)

    def test_needs_no_dll_beside_it(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", self.headers)}
        self.assertTrue(dlls, self.headers)
        # api-ms-win-* are the API sets that every Windows since 8 resolves itself.
        self.assertLessEqual({name for name in dlls if not name.startswith("api-ms-win-")}, SYSTEM_DLLS)
        self.assertFalse(any(name.startswith(("qt6", "libstdc++", "libgcc", "libwinpthread")) for name in dlls))

    def test_stripped(self):
        self.assertNotIn(".debug_info", self.headers)
        self.assertNotIn(b"qt_static_metacall", self.content)  # no symbol table either

    def test_icon_in_six_sizes_and_manifest_are_embedded(self):
        with open(os.environ["KALMIRODE_ICO"], "rb") as ico:
            icon = ico.read()
        count = struct.unpack("<H", icon[4:6])[0]
        sizes = []
        for entry in range(count):
            width, _, _, _, _, bits, size, offset = struct.unpack("<BBBBHHII", icon[6 + 16 * entry:22 + 16 * entry])
            image = icon[offset:offset + size]
            self.assertIn(image, self.content, f"the {width or 256} px image")
            self.assertEqual(bits, 32)
            sizes.append((width or 256, image[:4] == b"\x89PNG"))
        self.assertEqual(sorted(sizes), [(16, False), (32, False), (48, False), (64, False), (128, False), (256, True)])
        self.assertIn(b'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', self.content)
        self.assertIn(b'level="asInvoker" uiAccess="false"', self.content)


class WindowsTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = WineDesktop()
        cls.addClassCleanup(cls.desktop.close)

    def run_program(self, exe):
        process = self.desktop.wine(exe)
        window = self.desktop.find_window("Kalmirode", timeout=60)
        self.assertEqual(self.desktop.geometry(window), CONTENT)
        return process, window, self.desktop.client_origin(window)

    def assertClosesWithStatusZero(self, process, window):
        self.desktop.request_close(window)
        self.assertEqual(desktop.wait_for_exit(process, 20), 0)


class ProgramTest(WindowsTestCase):
    def test_window_bounded_wish_and_close_box(self):
        process, window, (left, top) = self.run_program(os.environ["KALMIRODE_EXE"])
        x, y, width, height = LIST
        area = (left + x + 4, top + y + 4, width - 24, height - 8)  # inside the frame and scroll bar
        # Once the window has painted, the list is empty.
        self.assertTrue(desktop.wait_until(lambda: self.desktop.text_rows(*area) == 0, 20))
        self.desktop.click_at(left + WUNSCH_2[0], top + WUNSCH_2[1])
        # The first lines show at once; a tenth of a second later each, more follow, until the
        # list's visible rows are all written.
        self.assertTrue(desktop.wait_until(lambda: self.desktop.text_rows(*area) > 0, 10))
        self.assertTrue(desktop.wait_until(lambda: self.desktop.text_rows(*area) > 0.4 * area[3], 30))
        self.assertClosesWithStatusZero(process, window)


class KeyboardTest(WindowsTestCase):
    """The keys a pupil without a mouse uses, typed on the real keyboard of the X server."""

    def key(self, *keys):
        self.desktop.key(*keys, delay_ms=150)

    def start_in_the_tale(self):
        process, window, (left, top) = self.run_program(os.environ["KALMIRODE_EXE"])
        x, y, width, height = LIST
        area = (left + x + 4, top + y + 4, width - 24, height - 8)
        self.assertTrue(desktop.wait_until(lambda: self.desktop.text_rows(*area) == 0, 20))
        self.desktop.click_at(left + TALE[0], top + TALE[1])  # the tale: first in the tab order
        return process, area

    def test_tab_cycle_space_and_enter(self):
        process, area = self.start_in_the_tale()
        # Round the six controls once, on to "Wunsch 2", and Space starts a bounded run.
        self.key(*["Tab"] * 8, "space")
        self.assertTrue(desktop.wait_until(lambda: self.desktop.text_rows(*area) > 0.4 * area[3], 30))
        # On through the list and the help text to the close button: Enter closes, and the
        # program ends once the run is done.
        self.key("Tab", "Tab", "Tab", "Return")
        self.assertEqual(desktop.wait_for_exit(process, 90), 0)

    def test_alt_c_closes(self):
        process, _ = self.start_in_the_tale()
        self.key("alt+c")
        self.assertEqual(desktop.wait_for_exit(process, 20), 0)


class InstallerTest(WindowsTestCase):
    def registry(self, key):
        result = subprocess.run(["wine", "reg", "query", key], env=self.desktop.env, capture_output=True,
                                text=True, errors="replace")
        values = {}
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2].strip()
        return values

    def test_silent_install_start_and_uninstall(self):
        setup = self.desktop.wine(os.environ["KALMIRODE_SETUP"], "/S")
        self.assertEqual(setup.wait(timeout=120), 0)
        installed = {"kalmirode.exe", "LICENSE.txt", "uninstall.exe"}
        self.assertEqual(set(os.listdir(self.desktop.drive_c(INSTALL_DIR))), installed)
        self.assertTrue(os.path.isfile(self.desktop.drive_c(SHORTCUT)))
        entry = self.registry(UNINSTALL_KEY)
        self.assertEqual(entry.get("DisplayName"), "Kalmirode")
        self.assertEqual(entry.get("DisplayIcon"), r"C:\Program Files\Kalmirode\kalmirode.exe,0")
        self.assertRegex(entry.get("DisplayVersion", ""), r"^\d+\.\d+\.\d+$")
        self.assertTrue(entry.get("Publisher"))
        self.assertEqual(entry.get("UninstallString"), r'"C:\Program Files\Kalmirode\uninstall.exe"')

        process, window, _ = self.run_program(r"C:\Program Files\Kalmirode\kalmirode.exe")
        self.assertClosesWithStatusZero(process, window)

        # The uninstaller runs a copy of itself from the temporary folder and returns at once.
        uninstall = self.desktop.wine(r"C:\Program Files\Kalmirode\uninstall.exe", "/S")
        self.assertEqual(uninstall.wait(timeout=120), 0)
        self.assertTrue(desktop.wait_until(lambda: not os.path.exists(self.desktop.drive_c(INSTALL_DIR)), 60))
        self.assertFalse(os.path.exists(self.desktop.drive_c(SHORTCUT)))
        self.assertEqual(self.registry(UNINSTALL_KEY), {})


if __name__ == "__main__":
    unittest.main()
