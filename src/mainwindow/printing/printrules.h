// What the window decides about a print run without a display: the reasons
// that keep Print disabled, the typed book list cleaned, the list of recent
// book lists, and the question asked while the output PDF is held open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qs::window {

// The reasons that block Print and Save, as bits: 1 no project, 2 a
// secondary diglot configuration that cannot be opened, 4 a font not set.
struct PrintReasons {
    int bits = 0;
    // Sets (non-empty text) or clears the reason numbered idnty (1, 2, 3
    // give the bits 1, 2, 4). Gives whether the text is to be shown: when it
    // is not empty, or when no reason remains (the status line is cleared).
    bool apply(int idnty, const std::string& text);
    bool clear() const { return bits == 0; }
};

// The typed book list cleaned: accents dropped (the base letters kept),
// everything but ASCII letters, digits, "-", ":", ";", "," and spaces
// removed, spaces collapsed, upper case with the range keyword "-end".
std::string cleanBookList(const std::string& text);

// Adds a book list at the front of the recent lists (at most 10); false when
// it is empty or already listed.
bool addRecentBookList(std::vector<std::string>& mru, const std::string& list, std::size_t limit = 10);

// The question asked while a PDF is held open by another program.
std::string heldOpenQuestion(const std::filesystem::path& pdf);
inline constexpr const char* kHeldOpenTitle = "Cannot update PDF file while it is locked!";
// Whether the file can be opened for appending (a missing file can).
bool canUpdateFile(const std::filesystem::path& pdf);

// The chapter entries. Typing keeps the digits of the text before its
// first "." (stripped first).
std::string filterChapterDigits(const std::string& text);
// An entry's number rounded to a whole number (ties to even); dflt when the
// text is empty or holds no number.
int chapterNumber(const std::string& text, int dflt);
// What leaving a chapter entry writes back: the new texts of the start and
// end entries (unset: left as they are). maxChapter is the single book's
// chapter count, or unset without a single book (or in the module scope).
struct ChapterEdit {
    std::optional<std::string> from, to;
};
ChapterEdit leaveChapterFrom(const std::string& from, const std::string& to, std::optional<int> maxChapter);
ChapterEdit leaveChapterTo(const std::string& from, const std::string& to, std::optional<int> maxChapter);

// The status notes about slow runs ("" clears the status line); the
// pictures' note is a template with "{}" for the format's name.
std::string strongsInTextNote(bool useXrefList, bool strongsShowInText);
std::string slowRunNote(bool includeIllustrations, const std::string& outputFormat);
// Whether a change of the output format turns thumb tabs to odd pages only.
bool formatForcesOddTabs(bool thumbtabs, bool tabsOddOnly, const std::string& outputFormat);

} // namespace qs::window
