"""The Debian package: valid desktop metadata, a clean lintian, and the installed program
starting and closing in a real X server. Installs the package on this machine, so it runs only
as root: test_package.py with KALMIRODE_DEB set to the .deb."""

import os
import subprocess
import unittest

import desktop
from program import APP_ID, CONTENT

PACKAGE = os.environ.get("KALMIRODE_DEB", "")


@unittest.skipUnless(os.geteuid() == 0 and PACKAGE, "needs root and KALMIRODE_DEB")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["dpkg", "-i", PACKAGE], check=True, stdout=subprocess.DEVNULL)
        cls.addClassCleanup(subprocess.run, ["dpkg", "-r", "kalmirode"], check=True, stdout=subprocess.DEVNULL)

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--fail-on", "error", PACKAGE], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_desktop_metadata_is_valid(self):
        subprocess.run(["desktop-file-validate", f"/usr/share/applications/{APP_ID}.desktop"], check=True)
        # Strictly, pedantic notes aside, as software centres read it from AppStream 1.0 on; AppStream
        # 0.16 (Debian 12) does not know the developer's tag yet and only notes it.
        version = subprocess.run(["appstreamcli", "--version"], capture_output=True, text=True).stdout.split()[-1]
        strict = ["--pedantic", "--strict"] if int(version.split(".")[0]) >= 1 else []
        result = subprocess.run(["appstreamcli", "validate", "--no-net", *strict,
                                 f"/usr/share/metainfo/{APP_ID}.metainfo.xml"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        for size in (16, 32, 48, 64, 128, 256):
            self.assertTrue(os.path.isfile(f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"), size)
        self.assertTrue(os.path.isfile(f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"))

    def test_installed_program_starts_known_by_its_desktop_entry_and_closes(self):
        screen = desktop.Desktop()
        self.addCleanup(screen.close)
        process = screen.start("/usr/bin/kalmirode")
        window = screen.find_window("Kalmirode")
        self.assertEqual(screen.geometry(window), CONTENT)
        # The desktop finds the installed entry by the window's class, and from it the program's
        # icon and name.
        self.assertEqual(screen.wm_class(window), ("kalmirode", APP_ID))
        screen.request_close(window)
        self.assertEqual(desktop.wait_for_exit(process, 2.0), 0)


if __name__ == "__main__":
    unittest.main()
