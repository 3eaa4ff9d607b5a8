#include "tests/faketicks.h"
#include "accessibility/announcementevent.h"
#include "ui/tfwunsch.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

namespace {

// What a screen reader is told of by itself, as the accessibility layer hands it over: the
// message of an announcement event where Qt has them, or else a notification that shows, whose
// label a screen reader reads when it gets to it. Each is kept with the object that told it.
struct Told
{
    QAccessible::Id teller;
    QString text;
    bool polite;
};

QList<Told> told;

QString labelOf(QAccessibleInterface *notification)
{
    return notification->childCount() == 1 ? notification->child(0)->text(QAccessible::Name) : QString();
}

void record(QAccessibleEvent *event)
{
#if KALMIRODE_ANNOUNCEMENT_EVENT
    if (event->type() == QAccessible::Announcement) {
        const auto *announcement = static_cast<QAccessibleAnnouncementEvent *>(event);
        told.append({QAccessible::uniqueId(event->accessibleInterface()), announcement->message(),
                     announcement->politeness() == QAccessible::AnnouncementPoliteness::Polite});
    }
#else
    QAccessibleInterface *source = event->accessibleInterface();
    if (event->type() == QAccessible::ObjectShow && source && source->role() == QAccessible::Notification)
        told.append({QAccessible::uniqueId(source), labelOf(source), true});
#endif
}

// Every object below `root` in the accessibility tree, as a screen reader walks it.
QList<QAccessibleInterface *> descendants(QAccessibleInterface *root)
{
    QList<QAccessibleInterface *> all;
    for (int i = 0; i < root->childCount(); ++i) {
        all << root->child(i);
        all << descendants(root->child(i));
    }
    return all;
}

QList<QAccessible::Id> ids(const QList<QAccessibleInterface *> &objects)
{
    QList<QAccessible::Id> result;
    for (QAccessibleInterface *object : objects)
        result << QAccessible::uniqueId(object);
    return result;
}

} // namespace

// What the window tells a screen reader by itself, as the accessibility layer hands it on: each
// text once, politely, from the window in front only, and from nothing a pupil could reach.
class AnnouncerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The bridge goes live once it has found the accessibility bus; from then on the events
        // come here instead of to it.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20'000);
        QAccessible::installUpdateHandler(record);
    }

    void init()
    {
        told.clear();
        window = std::make_unique<Tfwunsch>(clock, StackGuard::forThisThread(mainThreadStackBytes));
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->ui.bwunsch1->setFocus();
    }

    void cleanup() { window.reset(); }

    // A run's news reaches the screen reader as the program says it, and the focus stays where the
    // pupil put it.
    void aRunIsTold()
    {
        QSignalSpy said(&window->announcer(), &Announcer::announced);
        window->ui.bwunsch2->click();
        QStringList saidTexts;
        for (const QList<QVariant> &text : std::as_const(said))
            saidTexts << text.first().toString();
        QCOMPARE(texts(), saidTexts);
        QCOMPARE(texts().first(), QStringLiteral("Lauf 1 beginnt."));
        QCOMPARE(texts().last(), QStringLiteral("Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt."));
        for (const Told &item : std::as_const(told))
            QVERIFY(item.polite);
        QCOMPARE(QApplication::focusWidget(), window->ui.bwunsch1);
    }

    // News that comes at once, faster than a screen reader takes it, each keeps its own text until
    // the screen reader has got to it: a run's end and what its outer run does next, or the ends
    // of several runs after a full stack.
    void newsAtOnceKeepsEachText()
    {
        const QStringList news{QStringLiteral("Lauf 2 ist beendet."), QStringLiteral("Lauf 1 läuft, Ebene 41."),
                               QStringLiteral("Lauf 1 ist beendet."), QStringLiteral("Das Programm endet.")};
        for (const QString &text : news)
            window->announcer().say(text);
        QCOMPARE(texts(), news);
#if !KALMIRODE_ANNOUNCEMENT_EVENT
        // Read only now, as a screen reader reads them: each from a notification of its own.
        for (qsizetype i = 0; i < told.size(); ++i)
            QCOMPARE(labelOf(QAccessible::accessibleInterface(told[i].teller)), news[i]);
#endif
    }

    // A pupil who has gone to another window is not talked to from this one.
    void nothingFromBehind()
    {
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QSignalSpy said(&window->announcer(), &Announcer::announced);
        window->ui.bwunsch2->click();
        QCOMPARE(said.size(), 0);
        QCOMPARE(texts(), QStringList());
    }

    // What tells the news is nowhere a pupil can go: not in the window, not among the application's
    // windows, not in the Tab order.
    void tellerOutOfReach()
    {
        QAccessibleInterface *inWindow = QAccessible::queryAccessibleInterface(window.get());
        const QList<QAccessible::Id> inWindowBefore = ids(descendants(inWindow));
        window->announcer().say(QStringLiteral("Lauf 1 beginnt."));
        QCOMPARE(told.size(), 1);
        QCOMPARE(ids(descendants(inWindow)), inWindowBefore);
#if KALMIRODE_ANNOUNCEMENT_EVENT
        // Qt's announcement comes from the window itself, nothing made for it.
        QCOMPARE(told[0].teller, QAccessible::uniqueId(inWindow));
#else
        QVERIFY(told[0].teller != QAccessible::uniqueId(inWindow));
        QVERIFY(!inWindowBefore.contains(told[0].teller));
#endif
        QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
        QCOMPARE(application->childCount(), 1);
        QCOMPARE(application->child(0)->object(), window.get());

        QList<QWidget *> stops;
        for (QWidget *stop = window->ui.Memo1->nextInFocusChain(); stop != window->ui.Memo1;
             stop = stop->nextInFocusChain()) {
            if (stop->focusPolicy() & Qt::TabFocus)
                stops << stop;
        }
        QCOMPARE(stops, (QList<QWidget *>{window->ui.bwunsch1, window->ui.bwunsch2, window->ui.lbwunsch,
                                          window->ui.Memo2, window->ui.BitBtn1}));
    }

private:
    static QStringList texts()
    {
        QStringList result;
        for (const Told &item : std::as_const(told))
            result << item.text;
        return result;
    }

    FakeTicks clock{1000};
    std::unique_ptr<Tfwunsch> window;
};

QTEST_MAIN(AnnouncerTest)
#include "tst_announcer.moc"
