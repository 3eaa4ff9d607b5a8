#include "tests/faketicks.h"
#include "ui/tfwunsch.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStyleFactory>
#include <QTest>

// The window, pixel for pixel, against a stored picture of it, so that no change made for speed
// or tidiness alters what a pupil sees unnoticed. The pictures are in look/, one per screen scale
// the tests run at. A deliberate change of the window's look replaces them in the same commit:
// on a difference the test saves what it saw in its working folder.
//
// Everything a picture depends on besides our code and Qt is pinned so that any Debian machine
// with the project's packages renders the same: the Fusion style, a cursor that does not blink,
// and (through look/fonts.conf, set in tests/CMakeLists.txt) only the Liberation 2 fonts with
// fixed rendering settings. Where a Qt release draws the same window differently, its pictures
// are in a folder of their own, look/qt6.8/ for Qt 6.8; the others are Qt 6.4's.
class LookTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setCursorFlashTime(0);
    }

    void window_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("withLines");
        QTest::newRow("at rest") << "fwunsch" << false;
        QTest::newRow("after a bounded run, third line chosen by keyboard") << "fwunsch-lines" << true;
    }

    void window()
    {
        QFETCH(QString, picture);
        QFETCH(bool, withLines);
        FakeTicks clock;
        Tfwunsch window(clock, StackGuard::forThisThread(mainThreadStackBytes));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (withLines) {
            window.ui.bwunsch2->click();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            window.ui.lbwunsch->setFocus();
            for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down})
                QTest::keyClick(window.ui.lbwunsch, key);
        }

        // Qt 6.8 settles the application's font with a posted event after the first window shows.
        QCoreApplication::processEvents();
        const QImage seen = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString name = QStringLiteral("%1@%2x.png").arg(picture).arg(window.devicePixelRatio());
        const QString stored = storedPicture(name);
        const QImage expected = QImage(QStringLiteral(KALMIRODE_LOOK_DIR "/") + stored)
                                    .convertToFormat(QImage::Format_RGB32);
        if (seen != expected) {
            seen.save(name);
            QFAIL(qPrintable(QStringLiteral("the window differs from look/%1; it looks as %2 now")
                                 .arg(stored, QDir::current().absoluteFilePath(name))));
        }
    }

private:
    // The picture drawn by the Qt this runs on.
    static QString storedPicture(const QString &name)
    {
        const QVersionNumber qt = QLibraryInfo::version();
        const QString ownFolder = QStringLiteral("qt%1.%2/").arg(qt.majorVersion()).arg(qt.minorVersion());
        return QFileInfo::exists(QStringLiteral(KALMIRODE_LOOK_DIR "/") + ownFolder + name) ? ownFolder + name : name;
    }
};

QTEST_MAIN(LookTest)
#include "tst_look.moc"
