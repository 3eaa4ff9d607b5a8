#pragma once

#include "accessibility/announcementevent.h"

#if !KALMIRODE_ANNOUNCEMENT_EVENT

#include <QString>

#include <array>
#include <memory>

class QLabel;
class QWidget;

// News for a screen reader where Qt has no announcement event: a status bar that is never shown,
// holding notifications that are never shown either, each with one label. When a notification is
// said to be showing, Orca speaks it behind what it is saying, and flashes its label's text on a
// braille display; it moves nothing, and inside a status bar it leaves out the word
// "notification". None of it is in the window, in the Tab order or on the screen.
//
// Orca reads the label when it gets to the notification, and passes over a notification that shows
// again before it got to it: so each piece of news goes to the next notification in turn, and
// stays there while the others take the next ones.
class NoticeBoard
{
public:
    NoticeBoard();
    ~NoticeBoard();

    void post(const QString &text);

    // A burst of news in one moment is a run's end and its outer run's news, or, after a full stack,
    // one end for each run nested in the others. Only more than eight nested runs ending at once
    // would reuse a notification before a screen reader got to it.
    static constexpr int notices = 8;

private:
    struct Notice
    {
        QWidget *box;
        QLabel *text;
    };

    std::unique_ptr<QWidget> board_;
    std::array<Notice, notices> notices_;
    int next_ = 0;
};

#endif
