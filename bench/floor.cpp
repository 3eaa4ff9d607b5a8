// The floors that Kalmirode's start-up time and memory are compared with: the smallest Qt program
// that shows a window of the same size and title; with --text, that window shows one line of
// text, so it also pays for loading a font; with --controls, the window's own seven controls,
// stock Qt ones, from the same form with the same texts and fonts, and nothing else (no icons, no
// accessibility of our own, no fitting of the texts, no model behind the list).
#include "ui/arialfont.h"
#include "ui_fwunsch_stock.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (QApplication::arguments().contains(QStringLiteral("--controls"))) {
        QWidget window;
        Ui::fwunsch ui;
        ui.setupUi(&window);
        setArial(ui.Label1, 21);
        for (QWidget *button : {ui.bwunsch1, ui.bwunsch2, ui.BitBtn1})
            setArial(button, 19);
        ui.Label1->adjustSize();
        window.show();
        return app.exec();
    }
    QLabel window;
    if (QApplication::arguments().contains(QStringLiteral("--text")))
        window.setText(QStringLiteral("Kalmirode"));
    window.setWindowTitle(QStringLiteral("Kalmirode"));
    window.resize(713, 599);
    window.show();
    return app.exec();
}
