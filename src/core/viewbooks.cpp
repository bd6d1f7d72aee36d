// The view model: dates, names and books.
#include "core/view.h"

#include "core/booklist.h"
#include "core/detail/viewshared.h"

#include "core/projectsettings.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/gitver.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

// ---- Dates, names, books ---------------------------------------------------------

void ViewModel::setDate(std::optional<std::time_t> when)
{
    // The clock is read once, so the three stamps set below describe the same instant even when a
    // second passes between them. A caller who gives a time gets that time in the local zone.
    const std::time_t t = when.value_or(std::time(nullptr));
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The offset belongs to the instant t, not to today, so a winter date formatted in summer
    // carries the winter offset. The PDF and XMP stamps take their own spelling of it.
    const auto [pdfzone, xmpzone] = zoneTexts(tm.tm_gmtoff);
    auto fmt = [&](const char* f) {
        char buf[64];
        return std::string(buf, std::strftime(buf, sizeof buf, f, &tm));
    };
    set("_pdfdate", Value(fmt("%Y%m%d%H%M%S") + pdfzone));
    set("_date", Value(fmt("%Y-%m-%d %H:%M:%S ") + pdfzone));
    set("_xmpdate", Value(fmt("%Y-%m-%dT%H:%M:%S") + xmpzone));
}

// Joins project, configuration and books into the job's base name: project ABC, configuration
// Default and books GEN, EXO, LEV give "ABC_Default_GEN-LEV_quir", naming only the first and last
// book. With diff a second name ending in "_diff" follows. When there are no books the result is
// one empty string, never an empty list, so callers can take the front element.
std::vector<std::string> ViewModel::baseTeXPDFnames(const std::optional<std::vector<std::string>>& bks, bool diff)
{
    std::vector<std::string> books;
    if (bks)
        books = *bks;
    else
        books = getBooks(std::nullopt, true).value_or(std::vector<std::string>{});
    if (books.empty())
        return {""};
    std::string bkpart;
    if (books.size() > 1)
        bkpart = books.front() + "-" + books.back();
    else if (books.front().find('.') != std::string::npos)
        bkpart = fs::path(books.front()).stem().string();
    else
        bkpart = books.front();
    const std::string cfgpart = cfgid_ && !cfgid_->empty() ? "_" + *cfgid_ : std::string();
    const std::string name = prjid() + cfgpart + "_" + bkpart + "_quir";
    if (diff)
        return {name, name + "_diff"};
    return {name};
}

// The base name comes from baseTeXPDFnames without its diff entry. noext leaves out only the
// suffix of the output format; ".pdf" is appended in both cases.
std::string ViewModel::getPDFname(const std::optional<std::vector<std::string>>& bks, bool noext)
{
    const auto names = baseTeXPDFnames(bks);
    if (names.empty())
        return {};
    std::string res = names.front();
    if (!noext) {
        const auto suffix = outputPDFsuffix(getText("fcb_outputFormat"));
        if (suffix && !suffix->empty())
            res += "_" + *suffix;
    }
    return res + ".pdf";
}

namespace {

// Only neighbouring repeats are folded, so the print order survives: references to GEN 1, GEN 5,
// EXO 2 and GEN 9 give GEN, EXO, GEN. An item without a book counts as an empty code.
std::vector<std::string> booksOf(const inkstave::RefList& l)
{
    std::vector<std::string> res;
    for (const auto& item : l) {
        const auto& b = inkstave::itemFirst(item).book;
        const std::string bk = b.value_or("");
        if (res.empty() || res.back() != bk)
            res.push_back(bk);
    }
    return res;
}

// A chapter setting as a whole number; nothing when it does not read as one.
std::optional<int> chapterOf(const std::string& text, int dflt)
{
    const auto t = inkstave::trim(text);
    if (t.empty())
        return dflt;
    const auto n = parseNumber(t);
    // The bound of a million keeps the cast to int below within range, and the finite test keeps
    // out infinity and NaN, for which that cast has no defined result.
    if (!n || !std::isfinite(*n) || std::fabs(*n) > 1e6)
        return std::nullopt;
    return static_cast<int>(roundHalfEven(*n));
}

} // namespace

// A code with a dot or a slash is refused before the project settings are asked, so a module path
// is not mistaken for a book and no code can lead out of the project folder.
std::optional<std::string> ViewModel::getBookFilename(const std::string& bk) const
{
    if (bk.empty() || bk.find_first_of("./\\") != std::string::npos)
        return std::nullopt;
    const VersantoSettings* s = _getVxSettings();
    if (!s)
        return std::nullopt;
    std::string fn = s->getBookFilename(bk);
    return fn.empty() ? std::nullopt : std::optional(fn);
}

std::vector<std::pair<std::string, fs::path>> ViewModel::getAllBooks() const
{
    std::vector<std::pair<std::string, fs::path>> res;
    if (!prj_ || prj_->info.prjid.empty())
        return res;
    // The result follows the canonical table, not the order of the directory. Books whose file is
    // absent, or cannot be examined, are passed over without an error.
    for (const auto& bk : bookTables().canonical) {
        if (auto fn = getBookFilename(bk)) {
            const fs::path p = prj_->info.path / *fn;
            std::error_code ec;
            if (fs::is_regular_file(p, ec))
                res.emplace_back(bk, p);
        }
    }
    return res;
}

// The cast is needed because getBooks may store bookrefs_. Passing local as true makes it neither
// use nor replace that stored list, so the answer comes from the current settings.
std::optional<std::vector<std::string>> ViewModel::apiGetBooks() const
{
    return const_cast<ViewModel*>(this)->getBooks(std::nullopt, false, true);
}

std::optional<std::vector<std::string>> ViewModel::getBooks(const std::optional<std::string>& scopeArg, bool files,
                                                            bool local)
{
    if (!prj_)
        return std::nullopt;
    // Without a scope argument the user's own choice in "r_book" decides. Having no project gives
    // nothing at all, while a project with nothing to print gives an empty list; callers can tell
    // the two apart.
    const std::string scope = scopeArg.value_or(getText("r_book"));
    auto hasFile = [&](const std::string& bk) {
        auto fn = getBookFilename(bk);
        std::error_code ec;
        return fn && fs::is_regular_file(prj_->info.path / *fn, ec);
    };
    if (scope == "module") {
        auto mod = pathSetting("moduleFile");
        if (!mod || !files)
            return std::vector<std::string>{};
        return std::vector<std::string>{fs::path(*mod).generic_string()};
    }
    // References stored by an earlier call win over the book list settings here. A single scope
    // skips them, because its book and chapters are read afresh from their own controls.
    if (scope != "single" && !local && bookrefs_)
        return booksOf(*bookrefs_);

    inkstave::RefList bl;
    const BookListEntries entries = readBookList(getText("ecb_booklist"));
    for (const auto& r : entries.refs)
        bl.append(r);
    // Lenient: an entry that does not read as a reference is left out (the
    // command line reports it).
    for (const auto& b : entries.bad)
        QS_LOG(logging::getLogger("view"), logging::DEBUG) << "Book list entry " << b.text << " left out";
    // A list of several books that names none the program knows prints
    // nothing (the command line says why), never the book chosen for a
    // single print; an empty list prints that book.
    const bool typed = !inkstave::trim(getText("ecb_booklist")).empty();
    if (scope == "single" || (bl.empty() && !(scope == "multiple" && typed))) {
        const std::string bk = getText("ecb_book");
        if (bk.empty() || !hasFile(bk))
            return std::vector<std::string>{};
        // An empty bound takes its default quietly, so blank fields mean chapters 0 to 200. A
        // bound that does not read as a number is reported and then replaced by the same default.
        auto chapter = [&](const char* wid, int dflt) {
            auto c = chapterOf(getText(wid), dflt);
            if (!c)
                doError(_("The chapter is not a number: ") + getText(wid),
                        _("The whole book is used instead of this bound."));
            return c.value_or(dflt);
        };
        const int from = chapter("t_chapfrom", 0);
        const int to = chapter("t_chapto", 200);
        inkstave::RefList one;
        try {
            one.append(inkstave::RefRange(inkstave::Ref(bk, from, 0), inkstave::Ref(bk, to, 200)));
        } catch (const inkstave::RefValueError&) {
            // Bounds in the wrong order fall back to the last chapter alone: from 7 to 3 prints
            // chapter 3. When the bounds are in order the error has another cause, so it is passed
            // on.
            if (from <= to)
                throw;
            one.append(inkstave::RefRange(inkstave::Ref(bk, to, 0), inkstave::Ref(bk, to, 200)));
        }
        if (!local)
            bookrefs_ = one;
        return booksOf(one);
    }
    if (scope == "multiple") {
        inkstave::RefList kept;
        for (const auto& item : bl) {
            const std::string bk = inkstave::itemFirst(item).book.value_or("");
            if (!hasFile(bk))
                continue;
            // FRT is not kept as a book of the list; its content goes in through the front matter
            // option, which this call turns on.
            if (bk == "FRT") {
                switchFRTsettings();
                continue;
            }
            // With section introductions in use, INT is dropped from the list of books to print.
            if (bk == "INT" && strToBool(get("c_useSectIntros")))
                continue;
            kept.append(item);
        }
        kept.simplify(false);
        if (!local)
            bookrefs_ = kept;
        return booksOf(kept);
    }
    (void)files;
    return std::vector<std::string>{};
}

void ViewModel::switchFRTsettings()
{
    // A front matter file that already has content ends the call here, with no message and no
    // change to the option, so repeated calls for the same list do not tell the user again.
    const fs::path cfgdir = configPath();
    std::error_code ec;
    const fs::path frt = cfgdir / "FRTlocal.sfm";
    if (!cfgdir.empty() && fs::is_regular_file(frt, ec) && fs::file_size(frt, ec) > 0)
        return;
    doError(_("FRT must not be included in the list of books"),
            _("The 'Front Matter' option has now been enabled for you on the Peripherals page and the contents of "
              "Versanto's FRT book has been copied to the Quireset settings location for this publication. It can "
              "be edited if needed on the View+Edit page."));
    set("c_frontmatter", generateFrontMatter("versanto"));
}

} // namespace qs
