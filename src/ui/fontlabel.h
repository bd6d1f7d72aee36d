// The visible label of a font button: the family over a style line, or
// "Set Font..." without a font. Plain text work (no display).
#pragma once

#include "services/fonts/fontref.h"

#include <optional>
#include <string>

namespace qs {

// The style line: the reference's style words other than Bold, Italic and
// Regular; when there are none, "(bold)" for a faked bold, "(italic)" for a
// faked italic, "Bold", "Italic", in that order, joined by blanks.
std::string fontStyleLine(const FontRef& font);
std::string fontButtonLabel(const std::optional<FontRef>& font);

} // namespace qs
