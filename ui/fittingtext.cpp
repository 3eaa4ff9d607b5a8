#include "ui/fittingtext.h"

#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// Two thirds of the desktop's size: enough for the lesson's texts in the usual desktop fonts at
// their usual sizes (Noto Sans, whose lines are tall, needs 70 % of GNOME's 11 points), while text
// made larger for low vision stays larger than those.
constexpr int smallestPercent = 67;

// Whether the field shows its last line whole when it shows its first. Measured on the field's own
// layout of its text, which the cursor's rectangle brings up to date.
bool showsWhole(QPlainTextEdit *field)
{
    field->verticalScrollBar()->setValue(0);
    QTextCursor end(field->document());
    end.movePosition(QTextCursor::End);
    return field->cursorRect(end).bottom() < field->viewport()->height();
}

} // namespace

void fitTextToField(QPlainTextEdit *field, const QFont &desktop)
{
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setFont(QFont()); // the desktop's own, as the window has it
    const int largest = QFontInfo(desktop).pixelSize();
    const int smallest = (largest * smallestPercent + 99) / 100;
    QFont font = desktop;
    for (int size = largest - 1; size >= smallest && !showsWhole(field); --size) {
        font.setPixelSize(size);
        field->setFont(font);
    }
    if (!showsWhole(field))
        field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}
