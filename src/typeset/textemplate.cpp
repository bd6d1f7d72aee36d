// The job's TeX file: the template's placeholders and marker lines filled
// from the model.
#include "typeset/texmodel.h"

#include "inkstave/utils.h"
#include "typeset/detail/texshared.h"
#include "typeset/detail/texvalues.h"

#include "core/modelmap.h"
#include "core/texpert.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/dimension.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/pdfconfig.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/utils.h"
#include "typeset/scriptsnippets.h"
#include "typeset/snippets.h"
#include "typeset/typeseterror.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace qs {

using namespace texdetail;

namespace {

// Takes its string by value and trims it in place, so callers can move a finished line in. Spaces,
// tabs, CR and LF go from the end only; a string of nothing else comes back empty.
std::string rtrim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// A filesystem error becomes a TexModelError that names the path, so callers deal with one error
// type; other exceptions pass through unchanged.
std::string readText(const fs::path& p)
{
    std::string t;
    try {
        t = inkstave::readFileBytes(p);
    } catch (const fs::filesystem_error&) {
        throw TexModelError("Cannot read the TeX template " + p.string());
    }
    // A leading UTF-8 byte order mark is cut here. Otherwise it would be copied into the job's
    // TeX, and a marker on the first line would fail the startsWith tests in asTex.
    if (t.rfind("\xEF\xBB\xBF", 0) == 0)
        t.erase(0, 3);
    return t;
}

// Holds the one sanitiser of the process in a function-local static, built on first use.
// setPdfSanitiser assigns through the returned reference and prep_pdfs reads it there, testing
// that it is set before each call.
PdfSanitiser& pdfSanitiser()
{
    static PdfSanitiser s;
    return s;
}

} // namespace

void setPdfSanitiser(PdfSanitiser sanitiser)
{
    pdfSanitiser() = std::move(sanitiser);
}

// Replaces each TeX special, space, tab, quote and control character with a hyphen, one for one,
// so the byte length stays the same: "My Book#2" becomes "My-Book-2". Underscores stay. Two
// different names can give the same result, as "a b" and "a-b" do, so the result is no unique key.
std::string texSafeName(std::string_view name)
{
    std::string out(name);
    // The cast to unsigned char matters: where char is signed, the bytes of a non-ASCII UTF-8
    // character are negative and would count as control characters. With it they pass through
    // whole.
    for (char& c : out)
        if (std::string_view("\\{}$&#^%~\" \t").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '-';
    return out;
}

// Expands one template line in a single pass from left to right. Doubled braces give one literal
// brace, and a single opening brace starts a key that runs to the next closing brace. With key
// holding 12, "\foo{{{key}}}" gives "\foo{12}". Inserted values are not scanned again, so braces
// in them are kept. An unknown key throws, which is why asTex must set every key its template
// names beforehand.
std::string TexModel::fillLine(std::string_view line, const TexModel* side, const std::string& sidecode) const
{
    std::string out;
    out.reserve(line.size() + 32);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '{' && i + 1 < line.size() && line[i + 1] == '{') {
            out += '{';
            ++i;
        } else if (c == '}' && i + 1 < line.size() && line[i + 1] == '}') {
            out += '}';
            ++i;
        } else if (c == '{') {
            const auto close = line.find('}', i);
            if (close == std::string_view::npos)
                throw TexModelError("Unclosed placeholder in the TeX template line: " + std::string(line));
            const std::string key(line.substr(i + 1, close - i - 1));
            // Only a diglot line passes a side model. Without one, "s_" is looked up in the map
            // like other keys.
            if (side && key == "s_") {
                // A column code names control sequences: letters only.
                if (sidecode.empty() || !std::all_of(sidecode.begin(), sidecode.end(), [](char ch) {
                        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
                    }))
                    throw TexModelError("The diglot column code " + quoteShort(sidecode) + " is not made of letters");
                out += sidecode;
            } else if (inkstave::startsWith(key, "diglot[") && key.back() == ']') {
                if (!side)
                    throw TexModelError("The TeX template names '" + key + "' outside a diglot line");
                // Seven characters of prefix and one closing bracket come off:
                // "diglot[paper/height]" has 20 characters, and the 12 from index 7 are
                // "paper/height". The value is then read from the side column's model, not from
                // this one.
                const std::string sk = key.substr(7, key.size() - 8);
                out += writtenValue(sk, side->at(sk));
            } else {
                auto it = map_.find(key);
                if (it == map_.end())
                    throw TexModelError("The TeX template names '" + key + "', which the TeX model does not hold");
                out += writtenValue(key, it->second);
            }
            // Jumps to the closing brace; the loop's increment then steps past it.
            i = close;
        } else {
            // A single closing brace with no placeholder open lands here and is copied as it is.
            out += c;
        }
    }
    // Trimming comes after the filling, so white space that a value leaves at the end of the line
    // goes too.
    return rtrim(std::move(out));
}

// Gives the TeX lines that read one book. Without diglots these are the beforelast lines and the
// filled template. With diglots the primary file comes first under code L, then, if an index is
// given, each other column's file under its own code. The beforelast lines go before the other
// columns' files and not before the L file.
std::vector<std::string> TexModel::doqsxfile(const std::string& fname, bool diglots, const std::string& templ,
                                             const std::vector<std::string>* beforelast,
                                             std::optional<std::size_t> index)
{
    std::vector<std::string> res;
    auto withFile = [&](const std::string& f) { return fillTemplate(templ, {f}); };
    if (diglots) {
        res.push_back("\\zglot|L\\*");
        res.push_back(withFile(fname));
    } else {
        if (beforelast)
            res.insert(res.end(), beforelast->begin(), beforelast->end());
        res.push_back(withFile(fname));
    }
    // Callers without an index, such as the section intros, get the primary text alone; the
    // closing lines below are then not written, and the caller sets the diglot switch itself.
    if (!index || !diglots)
        return res;
    // The explicit this-> is needed: the bool parameter has the same name as the member that holds
    // the column models.
    for (const auto& [code, m] : this->diglots) {
        res.push_back("\\zglot|" + code + "\\*");
        if (beforelast)
            res.insert(res.end(), beforelast->begin(), beforelast->end());
        // Columns are matched by position in the book list. Where a column's list is shorter than
        // the index, the primary file name stands in, so the index never runs past the end.
        const auto& books = m->list("project/books");
        res.push_back(withFile(*index < books.size() ? books[*index] : fname));
    }
    res.push_back("\\zglot|\\*");
    res.push_back("\\diglottrue");
    return res;
}

// Replaces the template's book marker with the lines for all books in job order. Three things
// carry over between books: whether the last one was scripture, whether page numbering has been
// started, and, through the index, which book is the last. Each book's switches must come before
// its file line, since TeX acts on them in the order written.
std::vector<std::string> TexModel::qsxfileLines(const std::string& filedir, const std::string& extra, bool diglots)
{
    std::vector<std::string> res;
    std::string rel = saferelpath(filedir, setup_.printdir.string());
    // TeX takes a backslash as the start of a command, so the path must use forward slashes on
    // every platform.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    res.push_back("\\QsxFilePath={" + rel + "/}");
    const auto& ids = list("project/bookids");
    const auto& books = list("project/books");
    const auto& nonScripture = bookTables().nonScriptureBooks;
    const auto& oneCh = bookTables().oneChbooks;
    const std::vector<std::string> serial = inkstave::split(text("document/diglotserialbooks"), " ");
    bool flag = false, numbered = false;
    // IDs and file names are parallel lists; the loop stops at the end of the shorter one.
    for (std::size_t i = 0; i < ids.size() && i < books.size(); ++i) {
        const std::string& f = ids[i];
        std::string n = books[i];
        if (!extra.empty()) {
            // The suffix goes before the first dot, not the last: "a.b.sfm" with "-x" becomes
            // "a-x.b.sfm". A name without a dot gets it at the end.
            auto dot = n.find('.');
            n = dot == std::string::npos ? n + extra : n.substr(0, dot) + extra + n.substr(dot);
        }
        const bool scripture = !nonScripture.count(f);
        // The switch is written only when the kind of book changes. As flag starts false, leading
        // non-scripture books write nothing; the order non-scripture, scripture, scripture,
        // non-scripture gives one "true" line and one "false" line.
        if (scripture != flag) {
            flag = scripture;
            res.push_back(scripture ? "\\scripturebooktrue" : "\\scripturebookfalse");
        }
        if (asBool("project/sectintros")) {
            auto ins = getinsertname(f);
            if (!ins.empty()) {
                if (!diglots)
                    res.push_back("\\diglotfalse");
                for (const auto& id : ins) {
                    const std::string T = asBool("project/periphpagebreak")
                                              ? "\\intropages{{}}"
                                              : "\\prepusfm\\zgetperiph|{}\\*\\unprepusfm";
                    // No index is passed, so an intro comes from the primary text even in a diglot
                    // job.
                    auto l = doqsxfile(id, diglots, T, nullptr, std::nullopt);
                    res.insert(res.end(), l.begin(), l.end());
                }
                if (diglots)
                    res.push_back("\\diglottrue");
            }
        }
        std::vector<std::string> beforelast;
        // These lines belong to the last book alone and are handed to doqsxfile, which places them
        // right before a file line.
        if (i + 1 == ids.size()) {
            beforelast.push_back("\\lastqsxfiletrue");
            // Here an empty setting means on and "%" means off, because such values are put before
            // a TeX line, where "%" turns it into a comment. The no-eject switch therefore needs
            // the colophon on and its page break not switched off.
            if (has("project/ifcolophon") && text("project/ifcolophon").empty() &&
                text("project/pgbreakcolophon") != "%")
                beforelast.push_back("\\endbooknoejecttrue");
        }
        // Runs once, before the first scripture book, so front matter keeps the numbering it had.
        if (scripture && !numbered) {
            numbered = true;
            // The blank-page lines are left out only when the setting is both set and true; an
            // unset value keeps them.
            if (!asBool("document/noblankpage") || !at("document/noblankpage").isSet()) {
                res.push_back("\\par\\ifdim\\pagetotal>0pt \\pagebreak\\fi");
                // While @ has catcode 11 it is a letter, so \need@oddpage reads as one command.
                // Setting it back to 12 keeps the text that follows unaffected.
                res.push_back("\\catcode`\\@=11 \\need@oddpage{\\emptyoutput}\\catcode`\\@=12");
            }
            // \edef stores the page number as it is now. It has to come before the next line,
            // which may change \pageno.
            res.push_back("\\edef\\oldpageno{\\the\\pageno}% Just in case the user wants it");
            // The start page applies only while \pageno is below 1; a number that is already
            // positive is kept.
            res.push_back("\\ifnum\\pageno<1 \\pageno=" + templateText(at("document/startpagenum")) + "\\fi");
        }
        // Only books listed as serial are read column by column. In a diglot job the other books
        // still get a single file line.
        const bool D = diglots && std::find(serial.begin(), serial.end(), f) != serial.end();
        const std::string T = "\\qsxfile{{}}";
        // A lambda, so that each branch below can place the file lines between its own opening and
        // closing switches.
        auto lines = [&] { return doqsxfile(n, D, T, &beforelast, i); };
        const bool oneChap = std::find(oneCh.begin(), oneCh.end(), f) != oneCh.end();
        const Value show1 = has("document/ifshow1chbooknum") ? at("document/ifshow1chbooknum") : Value();
        const std::vector<std::string> diffBooks = inkstave::split(text("document/diffcolayoutbooks"), " ");
        // The one-chapter switch is on just around this book and needs three things: no explicit
        // choice in ifshow1chbooknum, chapter numbers off ("%"), and a book of one chapter. asTex
        // later joins neighbouring pairs of these switches.
        if (!show1.isSet() && text("document/ifshowchapternums") == "%" && oneChap) {
            res.push_back("\\OneChapBooktrue");
            auto l = lines();
            res.insert(res.end(), l.begin(), l.end());
            res.push_back("\\OneChapBookfalse");
        } else if (has("document/diffcolayout") && at("document/diffcolayout").isSet() &&
                   strToBool(at("document/diffcolayout")) &&
                   std::find(diffBooks.begin(), diffBooks.end(), f) != diffBooks.end()) {
            // Flips the column count for this book: "1" gives 2, and other values give 1. The line
            // after the book puts the job's own count back, so the next book is not affected.
            res.push_back(text("paper/columns") == "1" ? "\\BodyColumns=2" : "\\BodyColumns=1");
            auto l = lines();
            res.insert(res.end(), l.begin(), l.end());
            res.push_back("\\BodyColumns=" + text("paper/columns"));
        } else {
            auto l = lines();
            res.insert(res.end(), l.begin(), l.end());
        }
    }
    return res;
}

std::vector<std::string> TexModel::extrafontLines() const
{
    static const inkstave::Regex esc(R"(\\[uU]([0-9a-fA-F]{4,6}))");
    // The pattern takes up to six hex digits and as many as it can, so a four-digit escape
    // followed directly by another hex digit reads as a longer code. A space between them ends the
    // escape, and spaces are dropped below.
    std::string chars = esc.sub(
        [](const inkstave::Match& m) {
            return inkstave::fromU32(
                std::u32string(1, static_cast<char32_t>(std::stoul(std::string(m.group(1)), nullptr, 16))));
        },
        text("paragraph/missingchars"));
    if (!asBool("paragraph/ifusefallback") || !at("paragraph/ifusefallback").isSet() || chars.empty())
        return {"% No special/missing characters specified for fallback font"};
    std::u32string keep;
    for (char32_t c : inkstave::toU32(chars)) {
        // Spaces, curly quotes, *, # and % are never made active, even when the setting lists
        // them.
        if (c == U' ' || c == U'\u2018' || c == U'\u2019' || c == U'\u201C' || c == U'\u201D' || c == U'*' ||
            c == U'#' || c == U'%')
            continue;
        keep += c;
    }
    if (keep.empty())
        return {};
    std::vector<std::string> res = {
        "% for defname @active+ @+digit => 0->@, 1->a ... 9->i A->j B->k .. F->o",
        "% 12 (size) comes from \\p size",
        "\\def\\extraregular{\"" + texescape(text("document/fontextraregular")) + "\"}",
        "\\catcode`\\@=11\\catcode`\\^=7",
        "\\def\\do@xtrafont{\\x@\\s@textrafont\\ifx\\thisch@rstyle\\undefined\\m@rker\\else\\thisch@rstyle\\fi}",
    };
    // A TeX command name cannot hold digits, so each hex digit is turned into a letter or @.
    // U+0E01 prints as "e01": e gives n, 0 gives @, 1 gives a, so the command is \@ctiven@a. This
    // relies on @ being a letter, as set in the lines above.
    for (char32_t c : keep) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
        std::string h = hex, a;
        for (char d : h)
            a += d == '0'                 ? '@'
                 : (d >= '1' && d <= '9') ? static_cast<char>('a' + (d - '1'))
                                          : static_cast<char>('j' + (d - 'a'));
        // TeX's caret notation wants as many hex digits as carets, in lower case. Codes are padded
        // to 2, 4 or 6: "e01" becomes "^^^^0e01", and "e9" stays two digits as "^^e9".
        std::size_t width = h.size() <= 2 ? 2 : h.size() <= 4 ? 4 : 6;
        std::string C(width, '^');
        C += std::string(width - h.size(), '0') + h;
        res.push_back("\\def\\@ctive" + a + "{\\leavevmode{\\do@xtrafont " + C + "}}");
        res.push_back("\\DefineActiveChar{" + C + "}{\\@ctive" + a + "}");
    }
    res.push_back("\\activ@tecustomch@rs");
    // @ goes back to catcode 12 only after the last command with @ in its name.
    res.push_back("\\catcode`\\@=12");
    return res;
}

// Builds TeX glue whose natural width lies a third of the way from the minimum to the maximum;
// full stretch gives the maximum and full shrink the minimum. With 7 and 27 the natural width is 7
// + 20/3, about 13.67pt, with about 13.33pt of stretch and 6.67pt of shrink.
std::string TexModel::horizNoteSpacing() const
{
    const double mn = num(text("notes/horiznotespacemin"), 7), mx = num(text("notes/horiznotespacemax"), 27);
    const double target = mn + (mx - mn) / 3;
    return "\\internoteskip=" + f2s(target) + "pt plus " + f2s(mx - target) + "pt minus " + f2s(target - mn) + "pt";
}

// Writes a start hook and an end hook for each listed book that is also in the job. There are no
// lines unless the chapter label setting is "%" and the book list has text.
std::vector<std::string> TexModel::optimizePoetry() const
{
    std::vector<std::string> res;
    if (text("document/ifchaplabels") != "%" || text("document/clabelbooks").empty())
        return res;
    const auto& ids = list("project/bookids");
    for (const auto& bk : inkstave::split(text("document/clabelbooks"), " ")) {
        if (std::find(ids.begin(), ids.end(), bk) == ids.end())
            continue;
        // \xdef saves the threshold's present value, not its name. With a plain \def, the saved
        // macro would point at \BalanceThreshold and the end hook would make the two refer to each
        // other without end.
        res.push_back(
            "\\setbookhook{start}{" + bk +
            "}{\\xdef\\lBalThresh{\\BalanceThreshold}\\gdef\\BalanceThreshold{3}\\clubpenalty=50\\widowpenalty=50}");
        // The threshold returns to the saved value, but both penalties are set to a fixed 10000,
        // whatever they were before the book.
        res.push_back("\\setbookhook{end}{" + bk +
                      "}{\\gdef\\BalanceThreshold{\\lBalThresh}\\clubpenalty=10000\\widowpenalty=10000}");
    }
    return res;
}

std::vector<std::string> TexModel::snippetLines()
{
    std::vector<std::string> res;
    for (const auto& s : tablespans)
        res.push_back("\\spanningcols{" + s[0] + "}{" + s[1] + "}{" + s[2] + "}{" + s[3] + "}");
    std::vector<std::pair<int, std::size_t>> order;
    const auto& table = snippetTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        order.emplace_back(snippetOrder(table[i].key), i);
    // A stable sort keeps snippets of equal rank in the order of the table, so the same settings
    // give the same file.
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string text_;
    for (const auto& [o, i] : order) {
        const auto& row = table[i];
        // The switches that the book conversion writes as "true"/"false" are
        // read from their widget when no conversion has written them.
        const bool on = row.always || (has(row.key) ? asBool(row.key) : strToBool(view_.get(row.widget)));
        if (!on)
            continue;
        // Nothing is put between two snippets, so each text has to bring its own line end, or the
        // next would continue on its last line.
        text_ += snippetTex(row.key, *this);
    }
    if (!text_.empty())
        for (auto& l : inkstave::split(text_, "\n"))
            res.push_back(l);
    // The writing system's TeX lines.
    if (const std::string script = text("document/script"); script.size() > 8)
        if (const ScriptSnippet* sc = findScriptSnippetClass(inkstave::asciiLower(script.substr(8)))) {
            // Reached only for a script setting longer than eight characters: the first eight are
            // cut off and the rest, in lower case, picks the snippet class. The lambda lets that
            // class read its own switches from the view.
            const std::string tx = sc->tex([this](std::string_view wid) { return strToBool(view_.get(wid)); });
            if (!tx.empty())
                for (auto& l : inkstave::split(tx, "\n"))
                    res.push_back(l);
        }
    // U+FDEE and U+FDEF serve below as the group delimiters around the texts. One inside a text
    // could end the definition early, so both are removed; each takes three bytes in UTF-8, hence
    // the erase of 3.
    auto strip = [](std::string s) {
        for (const char* g : {"\uFDEE", "\uFDEF"}) {
            std::size_t p;
            while ((p = s.find(g)) != std::string::npos)
                s.erase(p, 3);
        }
        return s;
    };
    res.push_back("");
    // Catcodes 1 and 2 make these two characters open and close a group. This line must come
    // before the definitions that use them.
    res.push_back("\\catcode\"FDEE=1 \\catcode\"FDEF=2");
    res.push_back("\\prepusfm");
    res.push_back("\\def\\zcopyright\uFDEE" + strip(text("project/copyright")) + "\uFDEF");
    res.push_back("\\def\\zlicense\uFDEE" + strip(text("project/license")) + "\uFDEF");
    res.push_back("");
    res.push_back("\\unprepusfm");
    res.push_back("");
    res.push_back("%% Advanced TeXpert options");
    const std::string tx = TeXpert::generateTeX(view_);
    if (!tx.empty())
        for (auto& l : inkstave::split(tx, "\n"))
            res.push_back(l);
    return res;
}

std::vector<std::string> TexModel::defzvarLines() const
{
    std::vector<std::string> res;
    // The variables are text: the user's, and settings can come from files
    // others send, so no TeX special in them is read as code.
    if (setup_.vars)
        for (const auto& [name, value] : setup_.vars())
            res.push_back("\\defzvar{" + texprotectText(name) + "}{" + texprotectText(value) + "}");
    // Written after the user's variables, and also when there are none.
    res.push_back("\\defzvar{toctitle}{" + texprotectText(text("document/toctitle")) + "}");
    return res;
}

// Stores one \includepdf line per usable PDF under restag. For a print, each file is checked,
// passed through the sanitiser if one is set, and staged in file_dir. Should that fail, the
// readable copy is staged, and failing that the original. A file that does not exist is skipped
// without a message, while one that readIncludedPdf faults stops the job with a TypesetError.
void TexModel::prep_pdfs(const std::vector<std::string>& files, const std::string& restag, const fs::path& file_dir)
{
    // A print's TeX reads nothing outside the macros and the print folder:
    // each PDF is copied there (repaired where pages lack content) under a
    // name of the job, made afresh for every print. An archive's TeX file
    // names the PDFs themselves.
    const std::string tag = restag.substr(0, restag.find("includes"));
    std::vector<std::string> lines;
    int n = 0;
    for (const auto& name : files) {
        const fs::path f(name);
        std::error_code ec;
        if (!fs::is_regular_file(f, ec))
            continue;
        if (inArchive_) {
            lines.push_back("\\includepdf{" + texescape(f.generic_string()) + "}");
            continue;
        }
        // The first front PDF of job "Job1" becomes "Job1-front1.pdf". The number goes up before
        // the copy is tried, so a failed copy leaves a gap in the numbers.
        const std::string staged = text("jobname") + "-" + tag + std::to_string(++n) + ".pdf";
        const fs::path copy = file_dir / staged;
        // Clearing the old copy first means that the exists test below can only find a file made
        // in this run.
        fs::remove(copy, ec);
        // TeX's PDF reader fails on an encrypted or damaged file with no
        // word of it.
        const fs::path readable = file_dir / (staged + ".read.pdf");
        const IncludedPdf read = readIncludedPdf(f, readable);
        if (read.fault)
            throw TypesetError(
                fillTemplate(_("The {} PDF (setting {}) cannot be included: {}: {}"),
                             {tag + " matter", tag == "front" ? "FrontPDFs" : "BackPDFs", f.string(), *read.fault}));
        if (read.repaired)
            QS_LOG(logging::getLogger("typeset"), logging::WARNING)
                << "The PDF " << f.string() << " was damaged; the print includes it repaired";
        // (decrypted or repaired, the copy read is the one staged)
        const fs::path from = read.written ? readable : f;
        bool made = false;
        try {
            // A sanitiser counts as successful only if it returns true and the file is really
            // there; otherwise the fallbacks below run.
            made = pdfSanitiser() && pdfSanitiser()(from, copy) && fs::exists(copy, ec);
        } catch (const std::exception& e) {
            // A PDF that cannot be repaired is included as it is.
            QS_LOG(logging::getLogger("typeset"), logging::DEBUG) << f.string() << ": " << e.what();
        }
        if (!made && read.written) {
            fs::rename(readable, copy, ec);
            made = !ec;
        }
        // Must wait until the sanitiser and the rename are done with the readable copy. After a
        // successful rename there is nothing left to remove, and that is no error.
        fs::remove(readable, ec);
        if (!made) {
            // Overwriting is needed because a sanitiser that failed halfway may have left a
            // partial file at this path.
            fs::copy_file(f, copy, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                QS_LOG(logging::getLogger("typeset"), logging::WARNING)
                    << "The PDF " << f.string() << " cannot be copied for the print: " << ec.message();
                // A failed copy costs this PDF its line, but the print goes on with the others.
                continue;
            }
        }
        lines.push_back("\\includepdf{" + texescape(staged) + "}");
    }
    // Set even when no PDF was usable, since fillLine throws on a key the map does not hold.
    map_[restag] = Value(inkstave::join(lines, "\n"));
}

// Works in two stages. First it puts the values that depend on the job into the map; then it reads
// the template line by line, replacing marker lines with generated blocks and filling the
// placeholders in the rest. The order is binding: the map must be complete before the first line
// is filled. It changes this model's map and plugins as it goes.
std::string TexModel::asTex(const fs::path& templ, const std::string& filedir, const std::string& jobname,
                            const std::string& extra, bool diglots)
{
    for (const auto& [key, setting] :
         {std::pair{"notes/xrcallers", "crossrefs"}, std::pair{"notes/fncallers", "footnotes"}}) {
        // Only an empty caller list is replaced, first by the project's own setting and, without
        // one, by the letters a to z.
        if (text(key).empty())
            map_[key] =
                Value(view_.projectSetting(setting).value_or("a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z"));
    }
    // Has to be set before prep_pdfs runs, which builds the staged file names from it.
    map_["jobname"] = Value(jobname);
    map_["document/imageCopyrights"] = Value(generateImageCopyrightText());
    {
        std::string c = text("project/colophontext");
        static const inkstave::Regex url("://");
        // Puts a zero-width space after each slash of "://". This must run before the "//" rule
        // below, which would otherwise turn the slashes of a web address into a line separator.
        c = url.sub(":/\u200B/\u200B", c);
        static const inkstave::Regex dbl("//");
        c = dbl.sub("\u2028", c);
        static const inkstave::Regex zimg(R"(\\zimagecopyrights([A-Za-z]{2,3}))");
        // Lowers the whole match, so \zimagecopyrightsEN becomes \zimagecopyrightsen.
        c = zimg.sub([](const inkstave::Match& m) { return inkstave::asciiLower(std::string(m.group(0))); }, c);
        map_["project/colophontext"] = Value(c);
    }
    for (const auto& [attr, box, key] : {std::tuple{"FrontPDFs", "c_inclFrontMatter", "frontincludes_"},
                                         std::tuple{"BackPDFs", "c_inclBackMatter", "backincludes_"}}) {
        auto files = view_.pathListSetting(attr);
        if (files && view_.get(box).isSet())
            prep_pdfs(*files, key, filedir);
        else
            map_[key] = Value("");
    }
    if (has("fancy/enableornaments") && text("fancy/enableornaments") != "%")
        plugins.insert("ornaments");
    const std::string layout = has("document/diglotlayout") && at("document/diglotlayout").isSet()
                                   ? text("document/diglotlayout")
                                   : std::string("LR");
    // The slash is tested first because a layout may hold both signs: "L,R/A" needs the complex
    // plugin and drops the simple one, "L,R" takes the simple one, and "LR" takes neither.
    if (layout.find('/') != std::string::npos) {
        plugins.insert("polyglot-complexpages");
        plugins.erase("polyglot-simplepages");
    } else if (layout.find(',') != std::string::npos) {
        plugins.insert("polyglot-simplepages");
    }
    if (has("cover/makecoverpage") && text("cover/makecoverpage") != "%")
        plugins.insert("cover");
    // Joins the set as it stands now, so a plugin added after this line would not reach the
    // template.
    map_["plugins_"] = Value(inkstave::join(std::vector<std::string>(plugins.begin(), plugins.end()), ","));

    const std::string source = readText(templ);
    std::vector<std::string> out;
    auto add = [&](const std::vector<std::string>& lines) { out.insert(out.end(), lines.begin(), lines.end()); };
    std::size_t lineNo = 0;
    std::vector<std::string> lines = inkstave::split(source, "\n");
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back(); // the line break that ends the last line
    for (const auto& raw : lines) {
        ++lineNo;
        std::string line = raw;
        // Templates with CRLF line ends are split at LF, so the CR left over is taken off here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        try {
            // Markers are TeX comments and count only at the very start of a line. The whole line
            // is replaced, including what follows the marker; the extra font and diglot markers
            // below are the exceptions.
            if (inkstave::startsWith(line, "%\\qsxfile"))
                add(qsxfileLines(filedir, extra, diglots));
            else if (inkstave::startsWith(line, "%\\extrafont")) {
                // Without a fallback font the marker line itself is kept, as the comment it is.
                if (text("document/fontextraregular").empty())
                    out.push_back(fillLine(line));
                else
                    add(extrafontLines());
            } else if (inkstave::startsWith(line, "%\\horiznotespacing"))
                out.push_back(horizNoteSpacing());
            else if (inkstave::startsWith(line, "%\\optimizepoetry"))
                add(optimizePoetry());
            else if (inkstave::startsWith(line, "%\\snippets"))
                add(snippetLines());
            else if (inkstave::startsWith(line, "%\\defzvar"))
                add(defzvarLines());
            else if (inkstave::startsWith(line, "%\\diglot ")) {
                // The text after the nine characters of the marker is filled once per side column,
                // with that column's model and code. In a job without diglots the line is dropped.
                if (diglots) {
                    const std::string t(inkstave::trim(line.substr(9)));
                    for (const auto& [code, m] : this->diglots)
                        out.push_back(fillLine(t, m, code));
                }
            } else
                out.push_back(fillLine(line));
        } catch (const TexModelError& e) {
            // Adds the template's file name and the line number, counted from 1, to errors from
            // the filling and the generated blocks.
            throw TexModelError(templ.filename().string() + ", line " + std::to_string(lineNo) + ": " + e.what());
        }
    }
    std::string res = inkstave::join(out, "\n");
    // Two one-chapter books in a row would switch the flag off and at once on again. Removing that
    // pair turns "true, A, false, true, B, false" into "true, A, B, false". If another line stands
    // between the two switches, both stay.
    static const std::string pair = "\\OneChapBookfalse\n\\OneChapBooktrue\n";
    std::size_t p;
    while ((p = res.find(pair)) != std::string::npos)
        res.erase(p, pair.size());
    return res;
}

// Writes the job's TeX file into the print folder and returns its path. The text is built in full
// before the file is touched, so an error from asTex leaves an earlier file as it was. The print
// folder is also passed as filedir, which puts the staged PDFs beside the TeX file that names
// them.
std::filesystem::path TexModel::writeTex(const std::filesystem::path& templ, const std::string& jobname,
                                         const std::string& extra, bool diglots)
{
    const std::string tex = asTex(templ, setup_.printdir.string(), jobname, extra, diglots);
    const fs::path out = setup_.printdir / (jobname + ".tex");
    // A long setting (a copyright, a font list) makes no line TeX cannot read.
    writeFileAtomic(out, boundLines(tex, true));
    return out;
}

} // namespace qs
