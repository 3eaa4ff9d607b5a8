#include "ui/fittingtext.h"

#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// Four fifths of the desktop's size: enough for the lesson's texts at the usual desktop sizes,
// while text made larger for low vision stays larger.
constexpr int smallestPercent = 80;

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
