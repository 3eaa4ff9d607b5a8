"""The real program on the Wayland desktops schools install, with Qt's Wayland plugin: the
compositor named in KALMIRODE_COMPOSITOR (sway, labwc or gnome-shell) is started headless by the
test, keys and the mouse come through the compositor's own input, the close box is the frame's
button clicked or the compositor's close request, and the list is read from outside as a screen
reader reads it. GNOME runs with its settings portal, as a pupil's session has it, and without."""

import os
import re
import subprocess
import unittest

import desktop
import wayland
from on_a_desktop import Closing, DesktopTestCase, LessonByHand, assert_texts_whole, assert_title_shows
from program import APP_ID, BOUNDED_RUN, CLOSE_BUTTON, CONTENT, LIST, WUNSCH_2

COMPOSITORS = {"sway": wayland.Sway, "labwc": wayland.Labwc, "gnome-shell": wayland.GnomeShell}
# The colour of a tooltip's ground (Qt's palette).
TOOLTIP = b"\xff\xff\xdc"


session = None


def setUpModule():
    """One D-Bus session for all: the accessibility client stays bound to the first bus it meets."""
    global session
    session = wayland.Session()
    unittest.addModuleCleanup(session.close)
    desktop.listen_on(session)


class WaylandTestCase(DesktopTestCase):
    """One compositor for the tests of a class, the program started anew for each test."""

    # On GNOME: whether the desktop's settings portal runs, as in a pupil's session.
    settings_portal = True
    # The screen's scale, as the desktop's display settings set it.
    scale = 1

    @classmethod
    def setUpClass(cls):
        cls.desktop = COMPOSITORS[os.environ["KALMIRODE_COMPOSITOR"]](session, scale=cls.scale)
        cls.addClassCleanup(cls.desktop.close)
        if cls.settings_portal and isinstance(cls.desktop, wayland.GnomeShell):
            cls.desktop.start_settings_portal()

    def window_shown(self):
        self._origin = None

    def noise(self):
        return self.desktop.test_noise

    def content_origin(self):
        """Where the program's window shows its content on the screen, found once: it stays."""
        if self._origin is None:
            self._origin = self.desktop.content_origin()
        return self._origin

    def click(self, point):
        left, top = self.content_origin()
        self.desktop.click_at(left + point[0], top + point[1])

    def wheel(self, point, notches):
        left, top = self.content_origin()
        self.desktop.pointer_to(left + point[0], top + point[1])
        self.desktop.wheel(notches)

    def click_the_frames_close_button(self):
        """Clicks the close button of the frame, where a pupil sees it."""
        self.desktop.click_at(*self.desktop.frame_close_button(self.content_origin()))


class LessonTest(LessonByHand, WaylandTestCase):
    def test_the_window_as_the_compositor_holds_it(self):
        windows = self.desktop.windows()
        self.assertEqual([(w["app_id"], w["title"]) for w in windows], [(APP_ID, "Kalmirode")])
        frame = windows[0]["frame"]
        if frame is not None:
            # The frame holds the content and no more than a title bar and borders around it.
            self.assertGreaterEqual(frame[2], CONTENT[0])
            self.assertGreaterEqual(frame[3], CONTENT[1])
            self.assertLess(frame[2], CONTENT[0] + 20)
            self.assertLess(frame[3], CONTENT[1] + 60)
        size = self.accessible.queryComponent().getSize()
        self.assertEqual(size, CONTENT)
        self.assertQuiet()

    def test_resting_on_a_line_shows_who_wrote_it_beside_it(self):
        self.click(WUNSCH_2)
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == len(BOUNDED_RUN), 20))
        # The line for 19, as the list places it in the window.
        import pyatspi
        line = self.output.getChildAtIndex(2).queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        left, top = self.content_origin()
        self.desktop.pointer_to(left + line.x + 40, top + line.y + line.height // 2)
        self.assertTrue(desktop.wait_until(lambda: self.tooltip(), 10), "no tooltip came")
        self.assertEqual(self.tooltip().split("\n")[:3], ["Geschrieben von Wunsch2(Alter = 19), Ebene 2",
                                               "Lauf 1, gestartet durch einen Klick",
                                               "Der Aufruf ist beendet: er ist zurückgekehrt."])
        self.assertTrue(desktop.wait_until(lambda: self.desktop.screenshot().bounds_of(TOOLTIP), 5),
                        "the tooltip is not on the screen")
        screen = self.desktop.screenshot()
        box = x, y, width, height = screen.bounds_of(TOOLTIP)
        self.keep_pictures(tooltip=screen.crop(left, top, CONTENT[0], CONTENT[1]))
        # Inside the screen, below the line and not over it, starting beside the pointer.
        self.assertTrue(0 <= x and x + width <= wayland.SCREEN[0] and y + height <= wayland.SCREEN[1], box)
        line_bottom = top + line.y + line.height
        self.assertTrue(line_bottom <= y <= line_bottom + 2 * line.height, (box, line_bottom))
        self.assertTrue(left + LIST[0] <= x <= left + LIST[0] + LIST[2], (box, left))
        self.assertQuiet()

    def tooltip(self):
        """The text of the program's tooltip, if one shows."""
        import pyatspi
        for child in self.accessible.parent:
            if child.getRole() == pyatspi.ROLE_TOOL_TIP and child.getState().contains(pyatspi.STATE_SHOWING):
                return child.name
        return None


class PictureTest(WaylandTestCase):
    """The whole window as a pupil sees it: the frame with the program's name in its title bar, and
    the content as the program draws it on X11, whole and untouched by the frame."""

    def reference(self):
        """The window's content as the same program, on the same session and desktop settings,
        draws it under a frame that another program draws: on X11, or for GNOME on sway, since
        on GNOME Qt reads the desktop's font from its settings on Wayland and from the X server's
        on X11. The focus is on "Wunsch 1", as here."""
        import pyatspi
        if self.desktop.desktop_name == "GNOME":
            other = wayland.Sway(session)
            self.addCleanup(other.close)
            other.env["XDG_CURRENT_DESKTOP"] = self.desktop.desktop_name
            process = other.start(os.environ["KALMIRODE_PROGRAM"])
            accessible = desktop.accessible_window(process)
            other.key("Tab")
        else:
            other = desktop.Desktop(session)
            self.addCleanup(other.close)
            other.env["XDG_CURRENT_DESKTOP"] = self.desktop.desktop_name
            process = other.start(os.environ["KALMIRODE_PROGRAM"])
            window = other.find_window("Kalmirode")
            other.focus(window)
            accessible = desktop.accessible_window(process)
            other.key("Tab")
        self.assertTrue(desktop.wait_until(lambda: accessible.getChildAtIndex(2).getState().contains(
            pyatspi.STATE_FOCUSED), 10))
        if isinstance(other, wayland.Sway):
            picture = other.screenshot().crop(*other.windows()[0]["content"])
        else:
            picture = wayland.Picture.from_ppm(subprocess.run(
                ["import", "-window", hex(window), "-depth", "8", "ppm:-"], env=other.env, check=True,
                capture_output=True).stdout)
        self.assertEqual((picture.width, picture.height), CONTENT)
        return picture

    def test_on_gnome_the_frame_that_draws_a_close_button(self):
        """Qt 6.8 draws GNOME's look where GNOME's settings portal names the frame's buttons; Qt 6.4
        has only its plain frame."""
        if not isinstance(self.desktop, wayland.GnomeShell):
            self.skipTest("Qt draws the frame on GNOME only")
        self.assertEqual(self.desktop.frame(), "Adwaita" if qt_version() >= (6, 8) else "plain")

    def test_the_window_as_a_pupil_sees_it(self):
        # The tale's text cursor blinks; the focus frame of a button holds still.
        self.tab_to("Wunsch 1")
        reference = self.reference()
        if not desktop.wait_until(lambda: self.desktop.screenshot().find(reference), 10):
            self.keep_pictures(reference=reference, screen=self.desktop.screenshot())
            self.fail("the screen never showed the window's content whole")
        screen = self.desktop.screenshot()
        x, y = screen.find(reference)
        frame = self.desktop.frame_around((x, y, *CONTENT))
        self.keep_pictures(window=screen.crop(*frame))
        assert_texts_whole(self, self.desktop.screenshot, (x, y), 1)
        assert_title_shows(self, self.desktop.screenshot, (frame[0], frame[1], frame[2], y - frame[1]))
        self.assertQuiet()


class TwiceTheScaleTest(WaylandTestCase):
    """A high-DPI screen at 200 %: the whole window twice as large in pixels, its texts whole."""

    scale = 2

    def test_the_texts_show_whole(self):
        origin = self.content_origin()
        screen = self.desktop.screenshot()
        self.assertEqual((screen.width, screen.height), (2 * wayland.SCREEN[0], 2 * wayland.SCREEN[1]))
        self.assertGreater(screen.bounds_of(wayland.BLUE)[2], 2 * 440, "the title is not drawn twice as large")
        assert_texts_whole(self, self.desktop.screenshot, origin, 2)
        self.assertQuiet()


class WithoutSettingsPortalTest(WaylandTestCase):
    """GNOME without its settings portal, as on a trimmed school image or while the portal is slow
    to start: Qt 6.8's GNOME-like frame would show no button, so the program takes Qt's plain
    frame, whose close button the pupil clicks."""

    settings_portal = False

    @classmethod
    def setUpClass(cls):
        if os.environ["KALMIRODE_COMPOSITOR"] != "gnome-shell":
            raise unittest.SkipTest("only on GNOME does the frame depend on the settings portal")
        super().setUpClass()

    def test_the_plain_frame_and_its_close_button(self):
        self.assertEqual(self.desktop.frame(), "plain")
        self.click_the_frames_close_button()
        self.assertEqual(desktop.wait_for_exit(self.process, 5), 0)
        self.assertQuiet()


def qt_version():
    """The version of the Qt that the program loads, as (major, minor)."""
    libraries = subprocess.run(["ldd", os.environ["KALMIRODE_PROGRAM"]], check=True, capture_output=True,
                               text=True).stdout
    library = os.path.realpath(re.search(r"libQt6Core\.so\.6 => (\S+)", libraries).group(1))
    return tuple(int(number) for number in library.rsplit(".so.", 1)[1].split(".")[:2])


class CloseTest(Closing, WaylandTestCase):
    """Every way to close the window: the frame's close button clicked where the pupil sees it,
    the compositor's close request (which Qt's Wayland plugin may hand on at once, inside a run's
    pause, or queue), the Close button clicked, and Alt+C."""

    def ways(self):
        """The ways to close the window on this desktop: sway's frames have no close button."""
        frame = ("frame's close button",) if self.desktop.frame_has_close_button else ()
        return frame + ("close request", "Close button", "Alt+C")

    def close(self, way):
        if way == "frame's close button":
            self.click_the_frames_close_button()
        elif way == "close request":
            self.desktop.request_close()
        elif way == "Close button":
            self.click(CLOSE_BUTTON)
        else:
            self.desktop.key("alt+c")


if __name__ == "__main__":
    unittest.main()
