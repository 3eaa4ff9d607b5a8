/*
 * Turns a line's kind and number into its German text; only Step and StackFull put the number into
 * the words.
 */
#include "demo/lines.h"

#include <QLocale>

QString wishLineText(WishLine line, qint32 number)
{
    switch (line) {
    case WishLine::Opening:
        return QStringLiteral("Mein Wunsch ist, dass ...");
    case WishLine::Step:
        return QStringLiteral("(%1) der Wunsch in Erfüllung geht, dass ...").arg(number);
    case WishLine::Continuation:
        return QStringLiteral(" der Wunsch in Erfüllung geht, dass ...");
    case WishLine::Closing:
        return QStringLiteral(" ich das Himmelsreich erwerbe.");
    case WishLine::StackFull:
        // The German locale groups the digits: 12345 calls read "12.345 Aufrufen".
        return QStringLiteral("Der Stapelspeicher ist voll: nach %1 Aufrufen bricht die Rekursion ab.")
            .arg(QLocale(QLocale::German).toString(number));
    }
    return {};
}
