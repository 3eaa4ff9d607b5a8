#include "app/startup.h"
#include "machine/stackguard.h"

#include <QTest>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#endif

namespace {

// How much of the guarded stack is in use one call deeper than the caller.
Q_NEVER_INLINE std::size_t usedOneCallDeeper(const StackGuard &guard)
{
    volatile char frame[256] = {};
    return guard.used() + frame[0];
}

} // namespace

// The stack the wishes fill, as the guard finds it on each system: the main thread gets its
// 16 MiB, and the guard knows where that stack begins and how far it reaches.
class StackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainThreadHasSixteenMebibytes()
    {
        QCOMPARE(mainThreadStackBytes, std::size_t(16) << 20);
#if defined(Q_OS_LINUX)
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_STACK, &limit), 0);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < mainThreadStackBytes)
            QSKIP("the hard stack limit here is below 16 MiB");
#endif
        // What the program does first; on Windows the reserve comes from the linker.
        reserveMainThreadStack();
        const StackGuard guard = StackGuard::forThisThread(mainThreadStackBytes);
        // All of it, but for the pages above main() that glibc leaves out of the main thread's.
        QVERIFY2(guard.size() <= mainThreadStackBytes && guard.size() > mainThreadStackBytes - 64 * 1024,
                 qPrintable(QString::number(guard.size())));
        QVERIFY2(guard.used() > 0 && guard.used() < 256 * 1024, qPrintable(QString::number(guard.used())));
        QVERIFY(guard.hasRoom());
        QVERIFY(usedOneCallDeeper(guard) > guard.used());
    }

    void limitCapsTheStack()
    {
        const StackGuard guard = StackGuard::forThisThread(512 * 1024);
        QCOMPARE(guard.size(), std::size_t(512 * 1024));
        QVERIFY(guard.used() < guard.size());
    }
};

QTEST_GUILESS_MAIN(StackTest)
#include "tst_stack.moc"
