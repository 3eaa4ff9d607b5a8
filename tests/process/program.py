"""What the program is, as the process tests meet it: its name on the desktop, its window's place
and size, where its controls are, and the lines its wishes write."""

import os

# The application's id, as CMake names it (KALMIRODE_APP_ID) and CTest passes it on.
APP_ID = os.environ.get("KALMIRODE_APP_ID", "")
# Where the window's frame goes on X11 and Windows.
PLACE = (385, 138)
# The window's content, and within it the centres of the buttons and the list's place.
CONTENT = (713, 599)
WUNSCH_1 = (96, 353)
WUNSCH_2 = (277, 352)
CLOSE_BUTTON = (447, 560)
LIST = (17, 376, 336, 208)  # left, top, width, height
# The lines of the wishes.
OPENING = "Mein Wunsch ist, dass ..."
CONTINUATION = " der Wunsch in Erfüllung geht, dass ..."
CLOSING = " ich das Himmelsreich erwerbe."
BOUNDED_RUN = [OPENING] + [f"({age}) der Wunsch in Erfüllung geht, dass ..." for age in range(18, 90)] + [CLOSING]
