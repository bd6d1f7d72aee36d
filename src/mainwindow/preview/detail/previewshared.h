// What the preview's units share: settings read from the window.
#pragma once

#include "core/value.h"
#include "mainwindow/frame/gtkview.h"
#include "services/logging.h"

#include <string>

namespace qs::window {

// Gives the preview short ways to read a flag or a number from the window with a fallback, to
// write a setting quietly and to reach its log.
inline constexpr auto previewLog = &logging::named<"preview">;

inline bool flagOf(const GtkViewModel& m, const char* id, bool dflt = false)
{
    return m.get(id, Value(dflt)).isSet();
}
inline double numberOf(const GtkViewModel& m, const char* id, double dflt)
{
    // A setting that is not a number gives dflt too.
    return m.get(id, Value(dflt)).tryNumber().value_or(dflt);
}
inline void setQuietly(GtkViewModel& m, const char* id, const Value& v)
{
    m.set(id, v, -1, false, false);
}

} // namespace qs::window
