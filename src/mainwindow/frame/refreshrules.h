// What the window refreshes after a switch of project or configuration,
// decided without a display: whether the project holds the translated
// questions, the tidied copyright text, the lines-on-page count and its
// colour, the widgets that take the editing font and the style rule that
// gives it to them, the Viewer's three Settings pages as a short history
// of files, and the book an empty scope falls back to.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include <string>
#include <vector>

namespace qs::window {

// True when the project folder holds "pluginData/Querent/Querent", where the
// translated questions live.
bool hasQuestionFiles(const std::filesystem::path& prjdir);

// The copyright text as the window keeps it: "<p>" and "</p>" removed,
// "(c)" -> "©", "(r)" -> "®", "(tm)" in any case -> "™".
std::string autoCorrectTidyUp(const std::string& text);
// A picture credit tidied as above; a credit that is just the short code of
// the illustration holder of the rights settings ("creditHolder": code,
// shortName, fullName; the code in any case) becomes "© " and the holder's
// short name (sensitive) or full name.
std::string tidyCreditText(const std::string& text, bool sensitive, const nlohmann::json& settings);

// The lines on a page with one decimal ("37.0"); empty when the line
// spacing is not above zero or the text area holds less than one line.
std::string linesOnPageText(double textHeight, double lineSpacing);
// Whether a shown count is a whole number (no tenths); false for a text
// that is no number.
bool wholeLines(const std::string& shown);

// The widgets that show text in the project's regular font.
const std::vector<std::string>& editFontWidgets();
// The style rule (one selector "*") that gives a widget the font of a Pango
// description ("Family,Fallback Bold Italic 12"); empty for an empty
// description.
std::string editFontCss(const std::string& pangoDescription);

// The Viewer's Settings pages (0 = Settings 1, newest): the file on each
// (empty: none). Opening a path shows it on the page that has it, else
// moves the others down (the oldest drops out) and puts it on the first.
// Answers the page that shows it.
int openOnSettingsPages(std::vector<std::string>& pages, const std::string& path);

// The book a newly opened project shows when its book scope ("single" or
// "multiple") yields no book: the first of the project's books (in book-table
// order). None for another scope, a scope with books or a project without
// books.
std::optional<std::string> emptyScopeBook(const std::string& scope, bool scopeHasBooks,
                                          const std::vector<std::string>& projectBooks);

} // namespace qs::window
