/*
 * Starts the window; keepTheCloseButton() comes after QApplication because it reads the platform
 * name.
 */
#include "app/startup.h"
#include "ui/tfwunsch.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    reserveMainThreadStack();
    QApplication app(argc, argv);
    nameAsTheDesktopEntry();
    keepTheCloseButton();
    Tfwunsch fwunsch;
    fwunsch.show();
    return app.exec();
}
