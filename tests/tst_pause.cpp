#include "machine/ticks.h"
#include "tests/faketicks.h"
#include "ui/tfwunsch.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// Counts the events it is sent, so a test can tell which posted events were handled.
class EventCounter : public QObject
{
public:
    int handled = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++handled;
        return true;
    }
};

// The system's clock, counting its readings.
class CountingTicks final : public Ticks
{
public:
    quint32 now() override
    {
        ++readings;
        return systemTicks().now();
    }

    void waitForEvents(quint32 ms) override { systemTicks().waitForEvents(ms); }

    int readings = 0;
};

} // namespace

class PauseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pause_data()
    {
        QTest::addColumn<qint32>("ms");
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("step");
        QTest::addColumn<bool>("closeRequested");
        QTest::addColumn<int>("passes");
        QTest::addColumn<quint32>("elapsedAtEnd");

        const quint32 toDeadline = std::numeric_limits<quint32>::max();
        QTest::newRow("zero handles events once and waits for the next millisecond")
            << 0 << 5000u << 1u << false << 2 << 1u;
        QTest::newRow("negative ends after the first pass") << -7 << 5000u << 1u << false << 1 << 0u;
        QTest::newRow("normal wait sleeps to the deadline at once") << 100 << 5000u << toDeadline << false << 2 << 101u;
        QTest::newRow("no end at exactly ms, only at ms + 1") << 100 << 5000u << 1u << false << 102 << 101u;
        QTest::newRow("start just below 2^32") << 100 << 0xFFFFFFF0u << 1u << false << 102 << 101u;
        QTest::newRow("deadline jump across 2^32") << 500 << 0xFFFFFF00u << toDeadline << false << 2 << 501u;
        QTest::newRow("close request does not shorten it") << 100 << 5000u << 10u << true << 12 << 101u;
    }

    void pause()
    {
        QFETCH(qint32, ms);
        QFETCH(quint32, start);
        QFETCH(quint32, step);
        QFETCH(bool, closeRequested);
        QFETCH(int, passes);
        QFETCH(quint32, elapsedAtEnd);

        FakeTicks clock(start, step);
        Tfwunsch window(clock, StackGuard::forThisThread(mainThreadStackBytes));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Every reading posts an event: all of them, the one posted at the ending reading
        // too, must have been handled by the time the pause returns.
        EventCounter events;
        clock.onReading = [&] { QCoreApplication::postEvent(&events, new QEvent(QEvent::User)); };
        if (closeRequested)
            clock.onWait = [&] { window.close(); };

        window.Pause(ms);

        QCOMPARE(clock.readings.size() - 1, passes);
        QCOMPARE(quint32(clock.readings.last() - start), elapsedAtEnd);
        QCOMPARE(events.handled, clock.readings.size());
        QVERIFY(window.isVisible());
    }

    // The one test on the real clock: a pause of 100 ms lasts more than 100 ms, not so long that
    // only a fault could explain it, and sleeps instead of spinning. On an idle window a pass
    // ends only at the deadline or at a stray event, so a handful of passes do; a pause that
    // spins makes many thousands, however busy the machine.
    void realClock()
    {
        CountingTicks ticks;
        Tfwunsch window(ticks, StackGuard::forThisThread(mainThreadStackBytes));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        ticks.readings = 0;
        window.Pause(100);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 100 && elapsed < 2000, qPrintable(QString::number(elapsed)));
        QVERIFY2(ticks.readings < 100, qPrintable(QString::number(ticks.readings)));
    }
};

QTEST_MAIN(PauseTest)
#include "tst_pause.moc"
