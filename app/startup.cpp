#include "app/startup.h"

#include <QGuiApplication>
#include <QtGlobal>

#if defined(KALMIRODE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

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

#if defined(KALMIRODE_DBUS)
namespace {

// Whether the desktop's settings portal names a close button in the frame's button layout, such as
// GNOME's "appmenu:close", read as Qt's frame reads it. A portal that does not answer within a
// second is taken as none: Qt's frame would draw no button until it did.
bool portalNamesCloseButton()
{
    QDBusMessage read = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    read << QStringLiteral("org.gnome.desktop.wm.preferences") << QStringLiteral("button-layout");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(read, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The value comes as a variant, which older portals wrap in a second one.
    QVariant value = reply.arguments().constFirst();
    while (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    const QStringList sides = value.toString().split(u':');
    const auto namesClose = [](const QString &side) { return side.split(u',').contains(QStringLiteral("close")); };
    return sides.size() == 2 && (namesClose(sides[0]) || namesClose(sides[1]));
}

} // namespace
#endif

void keepTheCloseButton()
{
#if defined(KALMIRODE_DBUS)
    // A frame chosen by the user stays.
    if (QGuiApplication::platformName() != u"wayland" || qEnvironmentVariableIsSet("QT_WAYLAND_DECORATION"))
        return;
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':');
    if (!desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return;
    if (!portalNamesCloseButton())
        qputenv("QT_WAYLAND_DECORATION", "bradient");
#endif
}
