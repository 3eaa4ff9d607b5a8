#pragma once

#include <QFont>
#include <QWidget>

// Arial at a size in pixels, with whole-pixel glyph advances as on the screen the window was
// designed on, so that texts measure as they did there.
inline void setArial(QWidget *control, int pixelSize)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    font.setHintingPreference(QFont::PreferFullHinting);
    control->setFont(font);
}
