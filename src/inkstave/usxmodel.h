// Rewrites of USX trees: the post-parse clean-up, canonical whitespace and
// note structure, optional repairs, and a structural comparison of two trees
// modulo insignificant white space.
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/usfmparser.h"
#include "inkstave/xmlutils.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkstave {

// Post-parse fix-up in place: paragraph edge white space, figure attributes,
// cell spans, cross-reference links, attribute escapes. A malformed cell span
// is recorded in problems (when given) and left as it is.
void cleanup(ParentElement& el, std::vector<Problem>* problems = nullptr);

// Backslash escapes (\\ and \n) resolved, "~" turned into U+00A0.
std::optional<std::string> add_specials(const std::optional<std::string>& s);

// Normalised text: in para and char text each run of white space is one
// blank; a run that holds a line end is one line end (as the USFM writer
// writes it); entities resolved. Mode bit 1 strips leading, bit 2 trailing
// white space.
std::string strnormal(const std::optional<std::string>& s, std::string_view tag = {}, int mode = 0);
// s = strnormal(s, tag, mode) when s has a value, without a copy when
// nothing changes.
void strnormalInPlace(std::optional<std::string>& s, std::string_view tag = {}, int mode = 0);

// Canonical white space and note structure; version default: the element's
// version attribute or "3.0".
void canonicalise(ParentElement& el, bool endofpara = false, std::optional<std::string> version = std::nullopt);

// cleanup and canonicalise (as far as asked) of a tree taken in pieces, as
// a long book is read: the root's own text and attributes first, then each
// child of the root in order once it is complete. The same result as the
// whole-tree forms; problems as cleanup's.
class PieceTidy {
public:
    PieceTidy(std::vector<Problem>* problems, bool canonical);
    ~PieceTidy();
    void root(ParentElement& root);
    void child(ParentElement& root, std::size_t i);

private:
    struct State;
    std::unique_ptr<State> st_;
};

// Repairs: verses lifted out of character markers, a space before every verse;
// with qsx, note characters marked closed="false" and refs gen="true".
void regularise(ParentElement& el, bool qsx = false, const Grammar* grammar = nullptr,
                std::map<std::string, std::string>* info = nullptr);
// Removes empty character and paragraph elements.
void clear_empties(ParentElement& el);

std::map<std::string, std::string> attribnorm(const Attribs& a);
std::vector<ParentElement*> listWithoutChapterVerseEnds(const ParentElement& el);

using PrintFn = std::function<void(const std::string&)>;
// True when the trees match; with verbose the first difference goes to print.
bool etCmp(const ParentElement& a, const ParentElement& b, bool verbose = false, bool endofpara = false,
           const PrintFn& print = {});

// Backslash before " = | \ ~ / (no quote with noquote).
std::optional<std::string> protect(const std::optional<std::string>& s, bool noquote = false);

} // namespace inkstave
