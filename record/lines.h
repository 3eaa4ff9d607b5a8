#pragma once

#include <QString>

// The two wishes, each started by its own button.
enum class Wish : quint8 { Endless, Bounded };

// The five kinds of line the wishes write, each named after its words. A line is stored as its
// kind and one number, and its text is made again whenever it is shown.
enum class WishLine : quint8 {
    MeinWunschIstDass,              // "Mein Wunsch ist, dass ..."
    AlterDerWunschInErfuellungGeht, // "(18) der Wunsch in Erfüllung geht, dass ..."; the number is the age
    DerWunschInErfuellungGeht,      // " der Wunsch in Erfüllung geht, dass ...", the endless wish's line
    IchDasHimmelsreichErwerbe,      // " ich das Himmelsreich erwerbe."; the number is the age it is written at
    StapelspeicherIstVoll,          // the stack has no room for one more call; the number is the calls before it
};

QString wishLineText(WishLine line, qint32 number);
