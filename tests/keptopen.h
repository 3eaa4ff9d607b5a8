#pragma once

#include <QString>

// What a pupil is told on closing the window during the endless wish: the way out that works on
// the system at hand.
#ifdef Q_OS_WIN
inline const QString keptOpen = QStringLiteral(
    "Das Programm bleibt offen, denn Wunsch 1 endet nie. Beenden kann man es im Task-Manager (Strg+Umschalt+Esc).");
#else
inline const QString keptOpen = QStringLiteral("Das Programm bleibt offen, denn Wunsch 1 endet nie. Beenden kann man "
                                               "es in einem Terminal mit dem Befehl pkill kalmirode.");
#endif
