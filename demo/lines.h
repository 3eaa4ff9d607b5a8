#pragma once

#include <QString>

// The two wishes, each started by its own button.
enum class Wish : quint8 { Endless, Bounded };

// The five kinds of line the wishes write. A line is stored as its kind and one number, and its
// text is made again whenever it is shown.
enum class WishLine : quint8 {
    Opening,      // "Mein Wunsch ist, dass ..."
    Step,         // the line for one age of the bounded wish; the number is the age
    Continuation, // the endless wish's line
    Closing,      // the bounded wish's last line; the number is the age it is written at
    StackFull,    // the stack has no room for one more call; the number is the calls before it
};

QString wishLineText(WishLine line, qint32 number);
