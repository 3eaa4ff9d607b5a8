#pragma once

class QFont;
class QPlainTextEdit;

// Shows a text field's whole text at the largest size of the desktop's font that fits in the
// field, never larger than the desktop's own size: the window keeps its pixels, while desktops
// differ in the size of their font. Text a pupil has made much larger for low vision shrinks to no
// less than two thirds of its size, and the field gets a scroll bar where it still does not fit.
// The field must be shown, so that it has its size.
void fitTextToField(QPlainTextEdit *field, const QFont &desktop);
