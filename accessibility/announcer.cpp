/*
 * Turns texts into polite announcements and spaces out a run's progress news. A caller asks
 * progressDue() first and then calls sayProgress(); both say() and sayProgress() go through
 * announce(), which restarts the time that progressDue() measures.
 */
#include "accessibility/announcer.h"

#include "machine/ticks.h"

#include <QAccessible>
#include <QWidget>

#include <algorithm>

namespace {

// In a browser the page's mirror of the window hears every announcement
// (accessibility/pageaccessibility.h); Qt's own accessibility there is off.
#if defined(Q_OS_WASM)
constexpr bool alwaysHeard = true;
#else
constexpr bool alwaysHeard = false;
#endif

} // namespace

Announcer::Announcer(QWidget *source, Ticks &ticks)
    : QObject(source), source_(source), ticks_(ticks)
{
}

void Announcer::say(const QString &text)
{
    progressInterval_ = firstProgressAfter;
    announce(text);
}

void Announcer::sayProgress(const QString &text)
{
    announce(text);
    // The waits grow 4000, 8000, 16000, 32000, 64000 ms and stay there, until say() starts them
    // over.
    progressInterval_ = std::min(2 * progressInterval_, longestProgressInterval);
}

void Announcer::announce(const QString &text)
{
    // Noted before the window check, so a text dropped in the background still counts for the
    // spacing.
    lastSaid_ = ticks_.now();
    if (!source_->isActiveWindow())
        return;
    if (alwaysHeard || QAccessible::isActive()) {
#if KALMIRODE_ANNOUNCEMENT_EVENT
        QAccessibleAnnouncementEvent event(source_, text);
        event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
        QAccessible::updateAccessibility(&event);
#else
        if (!notices_)
            notices_ = std::make_unique<NoticeBoard>();
        notices_->post(text);
#endif
    }
    Q_EMIT announced(text);
}

bool Announcer::progressDue()
{
    return lastSaid_ && ticks_.now() - *lastSaid_ >= progressInterval_; // modulo 2^32, right across the wrap
}
