// The smallest Qt program that shows a window of the same size and title: the floor that
// Kalmirode's start-up time and memory are compared with.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kalmirode"));
    window.resize(713, 599);
    window.show();
    return app.exec();
}
