// The smallest Qt program that shows a window of the same size and title: the floor that
// Kalmirode's start-up time and memory are compared with. With --text the window shows one
// line of text, so the floor also pays for loading a font.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window;
    if (QApplication::arguments().contains(QStringLiteral("--text")))
        window.setText(QStringLiteral("Kalmirode"));
    window.setWindowTitle(QStringLiteral("Kalmirode"));
    window.resize(713, 599);
    window.show();
    return app.exec();
}
