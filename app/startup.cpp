#include "app/startup.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#endif

void reserveMainThreadStack()
{
#if defined(Q_OS_LINUX)
    // The kernel checks the soft limit each time the main stack grows, so raising it now is enough.
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur >= mainThreadStackBytes)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY
        ? mainThreadStackBytes
        : std::min<rlim_t>(mainThreadStackBytes, limit.rlim_max);
    setrlimit(RLIMIT_STACK, &limit);
#endif
}

void nameAsTheDesktopEntry()
{
    QGuiApplication::setDesktopFileName(QStringLiteral(KALMIRODE_APP_ID));
    // X11's WM_CLASS takes its class from the application's name, which would otherwise be the
    // program file's.
    QCoreApplication::setApplicationName(QStringLiteral(KALMIRODE_APP_ID));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kalmirode"));
}
