#include "typeset/bookconvert.h"
#include "typeset/detail/jobsources.h"
#include "typeset/detail/texshared.h"
#include "typeset/typeseterror.h"

#include "core/arrival.h"
#include "core/projectsettings.h"
#include "core/version.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/versification.h"
#include "services/base/error.h"
#include "services/book/books.h"
#include "services/book/hyphen.h"
#include "services/book/usfm.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/files/textfile.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/styles/stylesheet.h"
#include "services/utils.h"
#include "typeset/bidinotes.h"
#include "typeset/longwords.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace qs {

namespace fs = std::filesystem;

std::string bookCopyName(const std::string& srcname, const std::string& cfgid, int use)
{
    const auto dot = srcname.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return srcname;
    const std::string insert =
        "-" + (cfgid.empty() ? std::string("draft") : cfgid) + (use > 1 ? std::to_string(use - 1) : std::string());
    return srcname.substr(0, dot) + insert + srcname.substr(dot);
}

std::string unconvName(const std::string& name, const std::string& suffix)
{
    if (name.find("-conv") == std::string::npos)
        return name;
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        if (name.compare(i, suffix.size() + 5, suffix + "-conv") == 0) {
            out += suffix;
            i += suffix.size() + 5;
        } else if (name.compare(i, suffix.size() + 5, "-conv" + suffix) == 0) {
            out += suffix;
            i += suffix.size() + 5;
        } else if (name.compare(i, 5, "-conv") == 0) {
            out += suffix;
            i += 5;
        } else
            out += name[i++];
    }
    return out;
}

namespace {

// A book on its way through the conversion: USFM text or a parsed document,
// never both. Each step asks for the form it works on.
class BookForm {
public:
    BookForm(TexModel& model, std::string bk, std::string text)
        : model_(model), bk_(std::move(bk)), text_(std::move(text))
    {
    }
    std::string& text()
    {
        if (doc_) {
            text_ = doc_->asUsfm(grammar_.get());
            doc_.reset();
        }
        return text_;
    }
    Usfm& doc(const std::string& reason = {})
    {
        if (!doc_) {
            doc_ = model_.makeUSFM(text_, bk_, reason);
            if (!doc_)
                throw TypesetError(_("The book could not be read as USFM: ") + bk_);
            grammar_ = doc_->grammar;
            text_.clear();
        }
        return *doc_;
    }
    void setDoc(std::unique_ptr<Usfm> d)
    {
        if (!d)
            return;
        grammar_ = d->grammar;
        doc_ = std::move(d);
        text_.clear();
    }

private:
    TexModel& model_;
    std::string bk_;
    std::string text_;
    std::unique_ptr<Usfm> doc_;
    std::shared_ptr<inkstave::Grammar> grammar_;
};

ViewModel* asViewModel(ModelView& v)
{
    return dynamic_cast<ViewModel*>(&v);
}

int wholeNumber(const std::string& s, int dflt)
{
    const auto v = parseNumber(s);
    return v ? static_cast<int>(std::floor(*v)) : dflt;
}

// Whether a chapter range selects part of the book: a usable range that does
// not cover the whole book.
bool cutsBook(const inkstave::RefList& rl, const std::string& bk)
{
    if (rl.empty())
        return false;
    const auto& first = inkstave::itemFirst(rl.items.front());
    const auto& last = inkstave::itemLast(rl.items.back());
    if (!first.chapter || !last.chapter)
        return false;
    if (rl.size() == 1 && (*first.chapter == 0 || *first.chapter == 1) && !first.verse.value_or(0)) {
        const auto& chaps = bookTables().chaps;
        const auto it = chaps.find(bk);
        const int nchaps = it == chaps.end() ? 0 : wholeNumber(it->second, 0);
        // To the book's last chapter, or to the open end (999) that the
        // window gives a book of no known chapter count, such as a maps
        // book without chapters: the whole book.
        if (*last.chapter == 0 || *last.chapter >= 999 || (nchaps > 0 && *last.chapter >= nchaps))
            return false;
    }
    return true;
}

} // namespace

TexModel::~TexModel() = default;

std::shared_ptr<inkstave::Grammar> TexModel::bookGrammar()
{
    if (grammar_)
        return grammar_;
    // The grammar of the view's book collection: the configuration's style
    // sheets. Made here from the same sheets so that reading the books'
    // rules for the collection does not report rule errors a second time.
    ViewModel* vm = asViewModel(view_);
    std::vector<fs::path> sheets;
    if (vm)
        sheets = vm->getStyleSheets();
    Sheets s(sheets);
    grammar_ = std::make_shared<inkstave::Grammar>(createGrammar(s));
    return grammar_;
}

bool TexModel::knowsMarker(std::string_view marker)
{
    return bookGrammar()->category(marker) != nullptr;
}

std::unique_ptr<Usfm> TexModel::makeUSFM(const std::string& txt, const std::string& bk, const std::string& reason)
{
    auto doc = Usfm::fromText(txt, bookGrammar());
    if (!doc)
        return nullptr;
    doc->book = bk;
    doc->xml->canonicalise("3.1");
    std::vector<std::string> lines;
    if (doc->xml->errors)
        for (const auto& e : *doc->xml->errors) {
            if (inkstave::startsWith(e.message, "Unknown tag"))
                continue;
            lines.push_back(e.message + " at line " + std::to_string(e.pos.l + 1) + " char " +
                            std::to_string(e.pos.c + 1) + " in " + e.ref);
        }
    ViewModel* vm = asViewModel(view_);
    if (!lines.empty() && vm && !strToBool(vm->get("c_quickRun"))) {
        ErrorOptions eo;
        eo.title = std::string("Quireset [") + VersionStr + "] - USFM Text Error!";
        vm->doError(_("Parsing errors: "),
                    inkstave::join(lines, "\n") + "\n\n" +
                        _("These errors were triggered while internally parsing the USFM") +
                        (reason.empty() ? std::string(".") : " for " + reason),
                    eo);
    }
    return doc;
}

void TexModel::changeError(const std::string& txt)
{
    // (told once through the view; a log line at a level the report lists
    // would print it again)
    ViewModel* vm = asViewModel(view_);
    logging::getLogger("typeset").log(vm ? logging::DEBUG : logging::WARNING, txt);
    if (vm) {
        ErrorOptions eo;
        eo.title = _("Error in changes.txt");
        vm->tellChangeRuleError(
            txt,
            txt + "\n\n" +
                _("If this error just appeared after upgrading then check whether the USFM markers like \\p "
                  "and \\v used in changes.txt rules have been 'escaped' with an additional \\ (e.g. \\\\p "
                  "and \\\\v) as is required by the latest version."),
            eo);
    }
}

fs::path TexModel::runConversion(const fs::path& infpath, const fs::path& outdir)
{
    if (!asBool("project/processscript"))
        return infpath;
    ViewModel* vm = asViewModel(view_);
    std::optional<std::string> script = vm ? vm->pathSetting("customScript") : std::nullopt;
    std::error_code ec;
    if (!script || script->empty() || !fs::is_regular_file(*script, ec))
        return infpath;
    const std::string name = infpath.filename().string();
    const auto dot = name.rfind('.');
    const std::string outname =
        (dot == std::string::npos || dot == 0) ? name + "-conv" : name.substr(0, dot) + "-conv" + name.substr(dot);
    const fs::path outpath = outdir / outname;
    fs::create_directories(outdir); // the script writes there
    // Every script runs as an outside program with the input and output
    // paths; a failure ends the job.
    checkoutput({*script, infpath.string(), outpath.string()});
    return outpath;
}

namespace {

// A book's file that prints, but not as its writer meant: an empty file (a
// blank page), a file that names another book in its \id line (printed as the
// book it was asked for), or a file read in another encoding than the
// project's (its letters may be wrong). Each is logged, so that it reaches
// the layout report.
void warnOddSource(const std::string& bk, const fs::path& file, const std::string& text, const std::string& read,
                   const std::string& cp)
{
    std::string expected = read;
    try {
        expected = codepageEncoding(cp);
    } catch (const UnknownEncoding& e) {
        // The file was read all the same, by its own encoding.
        QS_LOG(logging::getLogger("typeset"), logging::DEBUG) << e.what();
    }
    auto& log = logging::getLogger("typeset");
    if (inkstave::trim(text).empty()) {
        QS_LOG(log, logging::WARNING) << "The book " << bk << " is empty and prints as a blank page: " << file.string();
        return;
    }
    static const inkstave::Regex id(R"(^\s*\\id\s+(\S+))");
    if (const auto m = id.search(text); m && inkstave::asciiUpper(std::string(m->group(1))) != bk)
        QS_LOG(log, logging::WARNING) << "The file of " << bk << " names the book " << quoteShort(m->group(1), 20)
                                      << " in its \\id line; it is printed as " << bk << ": " << file.string();
    if (inkstave::asciiUpper(read) != inkstave::asciiUpper(expected))
        QS_LOG(log, logging::WARNING) << "The book " << bk << " is not " << expected
                                      << " as the project says; it was read as " << read << ": " << file.string();
}

} // namespace

std::string TexModel::convertBook(const std::string& bk, const ChapRange& chaprange, const fs::path& outdir,
                                  const fs::path& prjdir, bool isbk, int bkindex,
                                  const std::optional<ReversifyTarget>& reversify)
{
    ViewModel* vm = asViewModel(view_);
    // The copies are read by TeX: their names are TeX-safe.
    const std::string cfgid = texSafeName(setup_.cfgid);
    const std::string suffix = "-" + (cfgid.empty() ? std::string("draft") : cfgid);
    const bool quick = vm && strToBool(vm->get("c_quickRun"));

    const bool canonical = isScriptureBook(bk);

    // Change rules: read for this book while the file yields none.
    if (changes.empty() && asBool("project/usechangesfile")) {
        ChangesOptions o;
        o.doError = [vm](const std::string& m) {
            if (vm)
                vm->tellChangeRuleError(m, m);
            else
                printError(m);
        };
        // The first book's verse bridges place "at" verses.
        if (vm)
            o.getUsfm = [vm](const std::string& b) { return vm->get_usfm(b, true); };
        // Rules that arrived from elsewhere read no file beyond the project.
        if (receivedFrom(setup_.cfgdir))
            o.includesWithin = setup_.prjdir;
        changes = readChanges(setup_.cfgdir / "changes.txt", bk, o);
    }

    // The rules the program generates from the settings.
    const ChangeList* localchanges = nullptr;
    if (convhooks.localChanges)
        localchanges = convhooks.localChanges(bk, isbk ? &chaprange : nullptr);

    std::error_code ec;
    map_["/nocustomsty"] = Value(fs::exists(prjdir / "custom.sty", ec) ? "" : "%");

    // The source file.
    // A name with ".", "/" or "\\" is a module's file, not a book code.
    std::optional<std::string> fname;
    if (vm && bk.find_first_of("./\\") == std::string::npos)
        fname = vm->getBookFilename(bk);
    fs::path infpath;
    std::unique_ptr<Usfm> moduledoc;
    if (!fname) {
        // A module: its file in the project folder, expanded.
        if (!convhooks.flattenModule)
            throw TypesetError(_("Module files cannot be printed yet: ") + (prjdir / bk).string());
        moduledoc = convhooks.flattenModule(prjdir / bk, std::nullopt);
        infpath = outdir / bk;
    } else
        infpath = prjdir / *fname;
    if (!moduledoc && asBool("project/processscript") && text("project/when2processscript") == "before")
        infpath = runConversion(infpath, outdir);

    const std::string srcname = infpath.filename().string();
    const std::string outfname = texSafeName(bookCopyName(srcname, cfgid, ++usedfiles[srcname]));
    fs::create_directories(outdir);

    // Read the source.
    std::string dat;
    if (moduledoc)
        dat = moduledoc->asUsfm();
    else {
        if (!fs::is_regular_file(infpath, ec))
            throw TypesetError(_("Cannot find the file of book ") + bk + ": " + infpath.string());
        std::string cp = "65001";
        if (vm)
            if (auto e = vm->projectSetting("Encoding"); e && !e->empty())
                cp = *e;
        auto tf = universalopen(infpath, false, cp);
        if (!tf) {
            // Where and why: the first bytes the project's code page cannot read.
            std::string why = _("it is not text in the project's code page, UTF-16 or cp1252");
            try {
                decodeText(readFileBytes(infpath), codepageEncoding(cp));
            } catch (const std::exception& e) {
                why = e.what();
            }
            throw TypesetError(_("Cannot decode ") + infpath.string() + ": " + why);
        }
        dat = std::move(tf->text);
        warnOddSource(bk, infpath, dat, tf->encoding, cp);
    }

    // A rule that fails is skipped for the rest of the job, so each failure
    // is reported once: shown when the first book meets it, logged when a
    // later one does.
    const ErrorFn chgerr = bkindex == 0 ? ErrorFn([this](const std::string& m) { changeError(m); }) : ErrorFn();
    auto runPass = [&](BookForm& form, const char* pass) {
        const auto it = changes.find(pass);
        if (it != changes.end() && !it->second.empty())
            form.text() = runChanges(it->second, bk, std::move(form.text()), chgerr);
    };

    BookForm book(*this, bk, std::move(dat));
    runPass(book, "initial");

    // Chapter selection.
    std::optional<inkstave::RefList> range;
    if (const auto* rl = std::get_if<inkstave::RefList>(&chaprange))
        range = *rl;
    if (std::holds_alternative<std::monostate>(chaprange) && text("project/bookscope") == "single") {
        const int from = wholeNumber(text("document/chapfrom"), 1);
        const int to = wholeNumber(text("document/chapto"), 200);
        range = inkstave::RefList(inkstave::RefRange(inkstave::Ref(bk, from, 0), inkstave::Ref(bk, to, 200)));
    }
    if (range && isbk && cutsBook(*range, bk)) {
        auto sub = book.doc("chapter selection").getsubbook(range->items);
        if (sub) {
            sub->book = bk;
            book.setDoc(std::move(sub));
        }
    }

    // Interlinear glosses, or a book of extra material expanded as a module.
    if (convhooks.interlinear) {
        auto failed = convhooks.interlinear(bk, book.doc("interlinear"),
                                            !has("project/interpunc") || asBool("project/interpunc"));
        if (!failed.empty() && !quick && vm) {
            inkstave::RefList rl;
            for (const auto& r : failed)
                rl.parse(r);
            rl.simplify();
            vm->doError(_("The following references need to be reapproved: ") + rl.str());
        }
    } else if (bk.size() >= 2 && inkstave::asciiLower(bk.substr(0, 2)) == "xx" && convhooks.flattenModule) {
        auto flat = convhooks.flattenModule(infpath, book.text());
        book.setDoc(std::move(flat));
    }

    // Strong's numbers in the text.
    if (asBool("strongsndx/showintext") && inkstave::startsWith(text("notes/xrlistsource"), "strongs") &&
        xrefListOn(*this) && canonical && convhooks.strongs) {
        try {
            // The script code of the project's writing system joins here once
            // the writing-system rules are part of the job.
            std::optional<std::string> script;
            book.doc("Strong's numbers").addStrongs(*convhooks.strongs, asBool("strongsndx/showall"), script);
        } catch (const std::exception& e) {
            if (vm)
                vm->doError(_("Processing Strongs"), std::string(e.what()));
        }
    }

    runPass(book, "default");

    if (asBool("project/canonicalise"))
        book.doc("canonicalising");
    if (!(asBool("document/bookintro") && asBool("document/introoutline")))
        book.doc("introductions").stripIntro(!asBool("document/bookintro"), !asBool("document/introoutline"));
    if (asBool("document/hidemptyverses"))
        book.doc("empty verses").stripEmptyChVs(asBool("document/elipsizemptyvs"));
    if (has("fancy/endayah") && has("fancy/versedecoratorisayah") && text("fancy/endayah").empty() &&
        text("fancy/versedecoratorisayah").empty())
        book.doc("verse ornaments").versesToEnd();
    if (bk == "GLO" && convhooks.foundGlosses)
        book.doc("glossary").removeGlosses(*convhooks.foundGlosses);
    if (asBool("paragraph/ifhyphenate") && asBool("document/ifletter")) {
        const Hyphenation* hyph = convhooks.hyphenation;
        if (!hyph)
            hyph = projectHyphenation();
        if (hyph && !hyph->empty())
            book.doc("hyphenation").hyphenate(*hyph, asBool("paragraph/ifnbhyphens"));
    }
    if (reversify) {
        std::unique_ptr<inkstave::Versification> src, tgt;
        if (vm)
            if (const auto* st = vm->_getVxSettings(); st && st->versification)
                if (fs::is_regular_file(prjdir / *st->versification, ec))
                    src = inkstave::Versification::fromFile((prjdir / *st->versification).string());
        tgt = inkstave::Versification::fromFile(reversify->target.string());
        book.doc("reversification").reversify(src.get(), tgt.get(), reversify->keepVerses, reversify->chapterNumbers);
    }
    if (convhooks.adjlist)
        if (const AdjListRows* adj = convhooks.adjlist(bk); adj && !adj->liststore().empty())
            book.doc("adjustment list").apply_adjlist(bk, adj);
    if (localchanges)
        book.text() = runChanges(*localchanges, bk, std::move(book.text())); // failures are logged
    runPass(book, "final");

    const fs::path outpath = outdir / outfname;
    // Right to left, what a note holds that reads left to right reads as
    // written.
    if (text("document/ifrtl") == "true")
        book.text() = isolateNotesLeftToRight(book.text());
    // A word no line can hold is broken where the lines end (XeTeX fails
    // on one that long), and named.
    std::vector<LongWord> longWords;
    std::string printed = breakLongWords(
        book.text(), bk, has("document/iflinebreakon") && text("document/iflinebreakon").empty(), longWords);
    for (const auto& w : longWords)
        QS_LOG(logging::getLogger("typeset"), logging::WARNING)
            << w.ref << ": a word of " << w.length
            << " letters is longer than a line can hold; it is broken where the lines end";
    // TeX reads the copy line by line: a book on one line is broken up.
    writeFileAtomic(outpath, boundLines(texdetail::usfmForMacros(printed, bk), false));

    fs::path result = outpath;
    if (!moduledoc && asBool("project/processscript") && text("project/when2processscript") == "after")
        result = runConversion(outpath, outdir);
    const std::string rname = result.filename().string();
    if (rname.find("-conv") == std::string::npos)
        return rname;
    const std::string final = unconvName(rname, suffix);
    fs::copy_file(result, outdir / final, fs::copy_options::overwrite_existing);
    fs::remove(result, ec);
    return final;
}

} // namespace qs
