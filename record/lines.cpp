/*
 * Makes a line's German text from its kind and number on each call; the opening, the endless
 * wish's line and the closing line leave the number out.
 */
#include "record/lines.h"

#include <QLocale>

QString wishLineText(WishLine line, qint32 number)
{
    switch (line) {
    case WishLine::MeinWunschIstDass:
        return QStringLiteral("Mein Wunsch ist, dass ...");
    case WishLine::AlterDerWunschInErfuellungGeht:
        return QStringLiteral("(%1) der Wunsch in Erfüllung geht, dass ...").arg(number);
    case WishLine::DerWunschInErfuellungGeht:
        return QStringLiteral(" der Wunsch in Erfüllung geht, dass ...");
    case WishLine::IchDasHimmelsreichErwerbe:
        return QStringLiteral(" ich das Himmelsreich erwerbe.");
    case WishLine::StapelspeicherIstVoll:
        // Grouped in the German way: 12345 calls read "12.345".
        return QStringLiteral("Der Stapelspeicher ist voll: nach %1 Aufrufen bricht die Rekursion ab.")
            .arg(QLocale(QLocale::German).toString(number));
    }
    return {};
}
