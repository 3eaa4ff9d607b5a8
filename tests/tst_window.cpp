#include "tests/faketicks.h"
#include "ui/tfwunsch.h"

#include <QFontInfo>
#include <QScopeGuard>
#include <QWheelEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The window as a pupil sees it: every control where it belongs, looking and behaving as it
// should, at rest.
class WindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        window = std::make_unique<Tfwunsch>(clock, StackGuard::forThisThread(mainThreadStackBytes));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void windowItself()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Kalmirode"));
        QCOMPARE(window->size(), QSize(713, 599));
        QCOMPARE(window->pos(), QPoint(385, 138));
        QVERIFY(window->minimumSize().width() < 713 && window->maximumSize().width() > 713);
        const QIcon icon = window->windowIcon();
        for (const int size : {16, 32, 48, 64, 128, 256})
            QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize"); // 0: the window's own font, or for the texts its family

        QTest::newRow("title") << "Label1" << "QLabel" << QRect(13, 15, 489, 24)
                               << "Die Kalmirode - Beispiele für rekursive Prozeduren " << 21;
        QTest::newRow("tale") << "Memo1" << "QPlainTextEdit" << QRect(12, 45, 692, 275) << "" << 0;
        QTest::newRow("endless wish button") << "bwunsch1" << "QPushButton" << QRect(15, 337, 163, 32)
                                             << "Wunsch 1" << 19;
        QTest::newRow("bounded wish button") << "bwunsch2" << "QPushButton" << QRect(199, 336, 157, 32)
                                             << "Wunsch 2" << 19;
        QTest::newRow("output list") << "lbwunsch" << "AppendListView" << QRect(17, 376, 336, 208) << "" << 0;
        QTest::newRow("help text") << "Memo2" << "QPlainTextEdit" << QRect(377, 376, 239, 152) << "" << 0;
        QTest::newRow("close button") << "BitBtn1" << "QPushButton" << QRect(386, 543, 122, 35)
                                      << "&Close" << 19;
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pixelSize);

        auto *control = window->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
        QVERIFY(control);
        QCOMPARE(control->metaObject()->className(), className.toLatin1());
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());

        if (auto *label = qobject_cast<QLabel *>(control)) {
            // The label sizes itself to its caption; the table's box is its size in Arial on the
            // designer's screen, so an Arial-metric font lands on it, give or take a pixel.
            QCOMPARE(label->pos(), geometry.topLeft());
            QCOMPARE(label->size(), label->sizeHint());
            QVERIFY2(qAbs(label->width() - geometry.width()) <= 2, qPrintable(QString::number(label->width())));
            QVERIFY2(qAbs(label->height() - geometry.height()) <= 1, qPrintable(QString::number(label->height())));
            QCOMPARE(label->text(), text);
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        } else {
            QCOMPARE(control->geometry(), geometry);
        }
        if (auto *button = qobject_cast<QPushButton *>(control))
            QCOMPARE(button->text(), text);

        if (pixelSize) {
            QCOMPARE(control->font().family(), QStringLiteral("Arial"));
            QCOMPARE(control->font().pixelSize(), pixelSize);
            // Arial itself or a font with its metrics, never a stand-in of another width.
            const QString resolved = QFontInfo(control->font()).family();
            QVERIFY2(resolved == "Arial" || resolved == "Liberation Sans", qPrintable(resolved));
        } else if (qobject_cast<QPlainTextEdit *>(control)) {
            // The window's font family, at its size or smaller so that the whole text shows.
            QCOMPARE(QFontInfo(control->font()).family(), QFontInfo(window->font()).family());
            QVERIFY(QFontInfo(control->font()).pixelSize() <= QFontInfo(window->font()).pixelSize());
        } else {
            QCOMPARE(control->font(), window->font());
        }
    }

    void texts()
    {
        const QStringList tale = window->ui.Memo1->toPlainText().split('\n');
        QCOMPARE(tale.size(), 17);
        QVERIFY(tale.first().startsWith("In den alten Zeiten wo das Wünschen noch geholfen hat,"));
        QCOMPARE(tale.last(), QStringLiteral("sich, was er wünschen soll ..."));
        QCOMPARE(window->ui.Memo1->toPlainText().count("Ich wollte, ich hätte noch einen Wunsch frei."), 2);

        QCOMPARE(window->ui.Memo2->toPlainText().split('\n'),
                 QStringList({"Bei Problemen mit dem Programmablauf:", "", "Start aus der LAZARUS-IDE:",
                              "Zurückkehren in die LAZARUS-IDE", "roten Halt-Button anklicken", "",
                              "Start als EXE-Datei:", "im TASK-Manager das Programm", "beenden"}));

        QCOMPARE(window->ui.lbwunsch->model()->rowCount(), 0);
        QVERIFY(!window->ui.BitBtn1->icon().isNull());
    }

    void memosWrapWithoutScrollBars_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("tale") << "Memo1";
        QTest::newRow("help text") << "Memo2";
    }

    // A line wider than the field breaks at its edge, and a text taller than the field shows no
    // scroll bar either.
    void memosWrapWithoutScrollBars()
    {
        QFETCH(QString, name);
        auto *memo = window->findChild<QPlainTextEdit *>(name);
        const QString longLine = QStringLiteral("Ich wollte, ich hätte noch einen Wunsch frei. ").repeated(20);
        memo->setPlainText(QStringList(40, longLine).join('\n'));
        QApplication::processEvents();

        const QTextBlock first = memo->document()->firstBlock();
        QVERIFY2(first.layout()->lineCount() > 1, qPrintable(QString::number(first.layout()->lineCount())));
        QVERIFY(first.layout()->boundingRect().width() <= memo->viewport()->width());
        QVERIFY(!memo->verticalScrollBar()->isVisible());
        QVERIFY(!memo->horizontalScrollBar()->isVisible());
    }

    void textsShowWholeInTheDesktopsFont_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("desktopPixels"); // the desktop's font size, in pixels at 96 dpi
        QTest::addColumn<bool>("whole");        // false: the text is larger than the field, which scrolls
        for (const char *field : {"Memo1", "Memo2"}) {
            QTest::addRow("%s, a small desktop font, as designed", field) << field << "Liberation Sans" << 12 << true;
            QTest::addRow("%s, GNOME's 11 points", field) << field << "Liberation Sans" << 15 << true;
            // Where GNOME's font falls back to Noto Sans, as on Debian 13 with KDE's fonts beside it.
            QTest::addRow("%s, GNOME's 11 points in Noto Sans's tall lines", field) << field << "Noto Sans" << 15 << true;
            QTest::addRow("%s, larger text for low vision", field) << field << "Liberation Sans" << 24 << false;
        }
    }

    // The tale and the help text come in the desktop's font family, at its size where they fit and
    // smaller where they do not, so the last line shows without scrolling. Text made much larger
    // for low vision stays larger, and the field then scrolls, by keys and by the wheel.
    void textsShowWholeInTheDesktopsFont()
    {
        QFETCH(QString, field);
        QFETCH(QString, family);
        QFETCH(int, desktopPixels);
        QFETCH(bool, whole);
        QFont desktop(family);
        if (QFontInfo(desktop).family() != family)
            QSKIP("The font is not installed here.");
        window.reset();
        desktop.setPixelSize(desktopPixels);
        const auto restoreFont = qScopeGuard([before = QApplication::font()] { QApplication::setFont(before); });
        QApplication::setFont(desktop);
        window = std::make_unique<Tfwunsch>(clock, StackGuard::forThisThread(mainThreadStackBytes));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *memo = window->findChild<QPlainTextEdit *>(field);

        const QFontInfo shown(memo->font());
        QCOMPARE(shown.family(), QFontInfo(desktop).family());
        QVERIFY2(shown.pixelSize() <= desktopPixels && shown.pixelSize() * 3 >= desktopPixels * 2,
                 qPrintable(QString::number(shown.pixelSize())));
        QCOMPARE(lastLineShows(memo), whole);
        QCOMPARE(memo->verticalScrollBar()->isVisible(), !whole);
        if (whole) {
            QCOMPARE(shown.pixelSize() == desktopPixels, desktopPixels == 12); // no smaller than needed
            return;
        }
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(lastLineShows(memo));
        QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
        QVERIFY(!lastLineShows(memo));
        QWheelEvent wheel(QPointF(10, 10), memo->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        for (int notch = 0; notch < 40 && !lastLineShows(memo); ++notch) // as a wheel sends them, one by one
            QApplication::sendEvent(memo->viewport(), &wheel);
        QVERIFY(lastLineShows(memo));
    }

    // A desktop that changes its font while the program runs gets the tale whole in the new one.
    void textsFollowTheDesktopsFont()
    {
        QFont desktop(QStringLiteral("Liberation Sans"));
        desktop.setPixelSize(15);
        const auto restoreFont = qScopeGuard([before = QApplication::font()] { QApplication::setFont(before); });
        QApplication::setFont(desktop);
        QTRY_COMPARE(QFontInfo(window->ui.Memo1->font()).family(), QFontInfo(desktop).family());
        QVERIFY(QFontInfo(window->ui.Memo1->font()).pixelSize() < 15);
        QVERIFY(lastLineShows(window->ui.Memo1));
    }

    // A bounded run fills the list: its lines stay in the order they were written, the view stays
    // at the first line with a scroll bar to reach the rest, and a click selects one line only,
    // with Ctrl or Shift too.
    void listKeepsItsOrderAndSelectsOneLine()
    {
        QListView *list = window->ui.lbwunsch;
        const QAbstractItemModel *lines = list->model();
        window->ui.bwunsch2->click();
        QCOMPARE(lines->rowCount(), 74);
        QCOMPARE(lines->index(0, 0).data().toString(), QStringLiteral("Mein Wunsch ist, dass ..."));
        QCOMPARE(lines->index(1, 0).data().toString(), QStringLiteral("(18) der Wunsch in Erfüllung geht, dass ..."));
        QCOMPARE(lines->index(73, 0).data().toString(), QStringLiteral(" ich das Himmelsreich erwerbe."));
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        QVERIFY(list->verticalScrollBar()->isVisible());

        const std::pair<int, Qt::KeyboardModifiers> clicks[] = {
            {1, Qt::NoModifier}, {3, Qt::ControlModifier}, {5, Qt::ShiftModifier}};
        for (const auto &[row, modifiers] : clicks) {
            const QPoint centre = list->visualRect(lines->index(row, 0)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, centre);
            QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList({lines->index(row, 0)}));
        }
    }

    void tabOrder()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->ui.Memo1->setFocus();
        QStringList visited{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, QStringList({"Memo1", "bwunsch1", "bwunsch2", "lbwunsch", "Memo2", "BitBtn1", "Memo1"}));
    }

    void keyboardPressesButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("focused");
        QTest::newRow("space on Wunsch 1") << "bwunsch1" << int(Qt::Key_Space) << 0 << true;
        QTest::newRow("enter on Wunsch 1") << "bwunsch1" << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("space on Wunsch 2") << "bwunsch2" << int(Qt::Key_Space) << 0 << true;
        QTest::newRow("keypad enter on Wunsch 2") << "bwunsch2" << int(Qt::Key_Enter) << 0 << true;
        QTest::newRow("enter on Close") << "BitBtn1" << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("Alt+C from the help text") << "BitBtn1" << int(Qt::Key_C) << int(Qt::AltModifier) << false;
    }

    void keyboardPressesButtons()
    {
        QFETCH(QString, name);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, focused);
        auto *button = window->findChild<QPushButton *>(name);
        button->disconnect(window.get()); // only the press matters here, not the wish it starts
        QSignalSpy clicked(button, &QPushButton::clicked);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QWidget *target = focused ? static_cast<QWidget *>(button) : window->ui.Memo2;
        target->setFocus();
        QTest::keyClick(window->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(clicked.count(), 1); // a mnemonic animates the press before it clicks
    }

    // Run again with QT_SCALE_FACTOR set: the title's text renders at its size times the scale,
    // inside the label's box scaled alike.
    void rendersAtTheScreensScale()
    {
        const qreal scale = window->devicePixelRatio();
        const QImage image = window->grab().toImage();

        QRect blue;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(0, 0, 255))
                    blue |= QRect(x, y, 1, 1);
        const QRect label = window->ui.Label1->geometry();
        QVERIFY(QRectF(label.topLeft() * scale, label.size() * scale).contains(blue));
        // Arial at 21 pixels: capitals and descenders span about 19 pixels.
        QVERIFY2(blue.height() >= 15 * scale && blue.height() <= 22 * scale, qPrintable(QString::number(blue.height())));
        QVERIFY2(blue.width() >= 440 * scale, qPrintable(QString::number(blue.width())));
    }

    void typing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("takesText");
        QTest::newRow("tale refuses editing") << "Memo1" << false;
        QTest::newRow("help text takes notes") << "Memo2" << true;
    }

    void typing()
    {
        QFETCH(QString, name);
        QFETCH(bool, takesText);
        auto *memo = window->findChild<QPlainTextEdit *>(name);
        const QString before = memo->toPlainText();
        memo->setFocus();
        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, "Notiz");
        QTest::keyClick(memo, Qt::Key_Backspace);
        QCOMPARE(memo->toPlainText(), takesText ? before + "Noti" : before);
    }

    void resizingMovesNothing()
    {
        QList<QRect> before;
        const auto controls = window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (auto *control : controls)
            before << control->geometry();
        window->resize(1200, 900);
        window->showMaximized();
        QTest::qWait(0);
        window->resize(300, 200);
        for (int i = 0; i < controls.size(); ++i)
            QCOMPARE(controls[i]->geometry(), before[i]);
    }

    void closing_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("close box") << false;
        QTest::newRow("close button") << true;
    }

    // At rest a close request ends the main loop at once, with status 0; the window is neither
    // hidden nor destroyed on the way.
    void closing()
    {
        QFETCH(bool, byButton);
        QTimer::singleShot(0, window.get(), [this, byButton] {
            if (byButton)
                window->ui.BitBtn1->click();
            else
                window->close();
            QVERIFY(window->isVisible());
        });
        QTimer::singleShot(5000, window.get(), [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(window->isVisible());
    }

private:
    // Whether the field shows its last line whole, at the bottom of what it shows now.
    static bool lastLineShows(const QPlainTextEdit *memo)
    {
        QTextCursor end(memo->document());
        end.movePosition(QTextCursor::End);
        const QRect line = memo->cursorRect(end);
        return line.top() >= 0 && line.bottom() < memo->viewport()->height();
    }

    FakeTicks clock;
    std::unique_ptr<Tfwunsch> window;
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
