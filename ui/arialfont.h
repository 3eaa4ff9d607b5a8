#pragma once

#include <QFont>
#include <QWidget>

#if defined(Q_OS_WASM)
#include <QFontDatabase>
#endif

// Arial at a size in pixels, with whole-pixel glyph advances as on the screen the window was
// designed on, so that texts measure as they did there.
inline void setArial(QWidget *control, int pixelSize)
{
#if defined(Q_OS_WASM)
    // A page has no fonts of the system's: Arial's metric twin comes with it (web/).
    [[maybe_unused]] static const bool bundled = [] {
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/LiberationSans-Regular.ttf"));
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        return true;
    }();
#endif
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    font.setHintingPreference(QFont::PreferFullHinting);
    control->setFont(font);
}
