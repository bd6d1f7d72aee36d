/*
 * Gathers the parse errors that the collection's parsed books carry and words them for people to
 * read. bookProblems builds one flat list and, beside it, a count per book, both in the order of
 * the codes it is given. lines and statusLine only read that result, and both word a single
 * problem through place, so the two outputs cannot drift apart.
 */
#include "typeset/bookproblems.h"

#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "services/book/usfm.h"
#include "services/i18n.h"

#include <algorithm>

namespace qs {

namespace {

// A marker of the extension range (\z...) that the style sheets do not
// name is the macros' own (\zfiga, the maps book's picture anchor) or the
// project's; the books are converted with it as it stands, so it is no
// fault of the text.
bool extensionMarker(const std::string& message)
{
    // The match includes the opening quote, so it rests on the exact English wording of the
    // parser's message.
    return inkstave::startsWith(message, "Unknown tag 'z");
}

} // namespace

BookProblems bookProblems(UsfmCollection& books, const std::vector<std::string>& codes)
{
    BookProblems out;
    for (const std::string& bk : codes) {
        // A dot or slash marks a file name, which must not be looked up as a book code.
        if (bk.find_first_of("./\\") != std::string::npos)
            continue;
        // Keeps a book that is listed twice from being counted twice.
        if (std::any_of(out.per.begin(), out.per.end(), [&](const auto& p) { return p.first == bk; }))
            continue;
        int n = 0;
        try {
            const Usfm* u = books.get(bk);
            if (u && u->xml && u->xml->errors) {
                std::vector<BookProblem> these;
                for (const auto& p : *u->xml->errors)
                    if (p.pos.l >= 0 && !extensionMarker(p.message))
                        these.push_back({bk, p.ref, p.message, p.pos.l + 1, p.pos.c + 1});
                std::stable_sort(these.begin(), these.end(), [](const BookProblem& a, const BookProblem& b) {
                    return a.line != b.line ? a.line < b.line : a.column < b.column;
                });
                n = static_cast<int>(these.size());
                out.problems.insert(out.problems.end(), these.begin(), these.end());
            }
        } catch (const std::exception& e) {
            out.problems.push_back({bk, bk, _("The book could not be read: ") + e.what(), 0, 0});
            n = 1;
        }
        if (n > 0)
            out.per.emplace_back(bk, n);
    }
    return out;
}

namespace {

std::string place(const BookProblem& p)
{
    std::string s = p.ref.empty() ? p.book : p.ref;
    if (p.line > 0)
        s += " " + _("line") + " " + std::to_string(p.line) + ", " + _("column") + " " + std::to_string(p.column);
    return s + ": " + p.message;
}

} // namespace

std::vector<std::string> BookProblems::lines(std::size_t few) const
{
    if (problems.empty())
        return {};
    std::string head = _("Parse errors: ") + std::to_string(problems.size()) + " " + _("in") + " ";
    // With one book the total is already its count, so the bare code is enough.
    if (per.size() == 1)
        head += per.front().first;
    else
        for (std::size_t i = 0; i < per.size(); ++i)
            head += (i ? ", " : "") + per[i].first + " " + std::to_string(per[i].second);
    std::vector<std::string> out{head};
    // With 8 problems and few at 5, the result is the head, five problem lines and a last line
    // that says 3 more.
    for (std::size_t i = 0; i < problems.size() && i < few; ++i)
        out.push_back("  " + place(problems[i]));
    if (problems.size() > few)
        out.push_back("  " + std::to_string(problems.size() - few) + " " + _("more in the layout report"));
    return out;
}

std::string BookProblems::statusLine() const
{
    if (problems.empty())
        return {};
    std::string s = _("Parse errors: ") + std::to_string(problems.size()) + " (" + place(problems.front());
    if (problems.size() > 1)
        s += " ...";
    return s + ")";
}

} // namespace qs
