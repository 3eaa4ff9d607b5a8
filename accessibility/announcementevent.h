#pragma once

#include <QtGlobal>

// The one switch between Qt's ways of telling a screen reader news: from Qt 6.8 on, Qt's
// announcement event; before, the notice board. The builds use Qt 6.4 and 6.8, nothing between.
#define KALMIRODE_ANNOUNCEMENT_EVENT (QT_VERSION >= QT_VERSION_CHECK(6, 8, 0))
