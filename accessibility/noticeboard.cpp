#include "accessibility/noticeboard.h"

#if !KALMIRODE_ANNOUNCEMENT_EVENT

#include <QAccessibleWidget>
#include <QLabel>

namespace {

// A widget that a screen reader takes for the given role. Its interface is made here, before
// anything asks for one, so that the accessibility layer keeps this one.
QWidget *accessibleAs(QAccessible::Role role)
{
    auto *widget = new QWidget;
    QAccessible::registerAccessibleInterface(new QAccessibleWidget(widget, role));
    return widget;
}

} // namespace

NoticeBoard::NoticeBoard() : board_(accessibleAs(QAccessible::StatusBar))
{
    for (Notice &notice : notices_) {
        notice.box = accessibleAs(QAccessible::Notification);
        notice.box->setParent(board_.get());
        notice.text = new QLabel(notice.box);
        notice.text->setTextFormat(Qt::PlainText);
    }
}

NoticeBoard::~NoticeBoard() = default;

void NoticeBoard::post(const QString &text)
{
    const Notice &notice = notices_[next_];
    next_ = (next_ + 1) % notices;
    notice.text->setText(text);
    QAccessibleEvent showing(notice.box, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&showing);
}

#endif
