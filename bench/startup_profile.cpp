// Where the program's start-up goes: the program's own main, step by step, each step's end
// printed to standard error as "mark NAME NANOSECONDS" on the monotonic clock, which
// bench/startup.py --profile reads beside its own view from outside (the spawn, the mapping, the
// first complete paint).
#include "app/startup.h"
#include "ui/tfwunsch.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

void mark(const char *name)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "mark %s %lld\n", name, static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

// Marks the end of the window's first paint, once the event loop has drawn it; with --quit the
// program then ends, as for a profiler.
class FirstPaint : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            QTimer::singleShot(0, this, [] {
                mark("painted");
                if (QCoreApplication::arguments().contains(QStringLiteral("--quit")))
                    QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool painted = false;
};

} // namespace

int main(int argc, char *argv[])
{
    mark("main");
    reserveMainThreadStack();
    QApplication app(argc, argv);
    mark("application");
    nameAsTheDesktopEntry();
    keepTheCloseButton();
    mark("named");
    // The window's first font would read the font database; read here, it is a step of its own.
    QFontDatabase::families();
    mark("fonts");
    Tfwunsch fwunsch;
    mark("window");
    FirstPaint firstPaint;
    fwunsch.installEventFilter(&firstPaint);
    fwunsch.show();
    mark("shown");
    return app.exec();
}
