#pragma once

#include <QString>

// The sentence fragments the wishes write, one list line each. The fixed ones are static data
// that every list item shares, so a line costs no copy of its text.
namespace WishLines {

inline const QString opening = QStringLiteral("Mein Wunsch ist, dass ...");
inline const QString continuation = QStringLiteral(" der Wunsch in Erfüllung geht, dass ...");
inline const QString closing = QStringLiteral(" ich das Himmelsreich erwerbe.");

inline QString step(qint32 Alter)
{
    return QStringLiteral("(%1) der Wunsch in Erfüllung geht, dass ...").arg(Alter);
}

} // namespace WishLines
