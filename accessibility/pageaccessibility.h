#pragma once

class QWidget;

// In a browser a screen reader reads the page, not the canvas Qt draws the window on. So the
// window's controls are mirrored into the page as HTML, each over its control, with the names,
// descriptions and texts that Qt's accessibility gives a desktop's screen reader: the title, the
// buttons (which press their controls), the two text fields, the list (a line for each line, as it
// comes) and the announcements, as a polite live region. Only in a browser.
void mirrorIntoPage(QWidget *window);
