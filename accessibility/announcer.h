#pragma once

#include "accessibility/announcementevent.h"
#include "accessibility/noticeboard.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QWidget;
class Ticks;

// What happens by itself, told to a screen reader as it happens: politely, after what it is
// reading, without moving the focus or scrolling. News of a run's progress comes no sooner than
// four seconds after the last thing said, and each further one waits twice as long as the one
// before, up to a minute, so that the endless wish does not talk all day.
//
// Screen readers hear it through Qt's announcement event where Qt has it (from 6.8 on), and
// through a notice board before. Nothing is said while the window is in the background: the pupil
// is busy elsewhere. What is said is also signalled, for the tests.
class Announcer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint32 firstProgressAfter = 4000; // milliseconds
    static constexpr quint32 longestProgressInterval = 64000;

    Announcer(QWidget *source, Ticks &ticks);

    void say(const QString &text);
    // Whether it is time to tell how far a run is: not before anything was said.
    bool progressDue();
    void sayProgress(const QString &text);

Q_SIGNALS:
    void announced(const QString &text);

private:
    QWidget *source_;
    Ticks &ticks_;
    std::optional<quint32> lastSaid_; // on the clock
    quint32 progressInterval_ = firstProgressAfter;
#if !KALMIRODE_ANNOUNCEMENT_EVENT
    std::unique_ptr<NoticeBoard> notices_; // made once a screen reader listens
#endif

    void announce(const QString &text);
};
