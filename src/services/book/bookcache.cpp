// The per-project cache of parsed books (UsfmCollection).
#include "services/book/usfm.h"

#include "inkstave/text.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/usxmodel.h"
#include "services/base/error.h"
#include "services/book/books.h"
#include "services/files/textfile.h"
#include "services/logging.h"
#include "services/serviceserror.h"
#include "services/utils.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace qs {

using inkstave::Grammar;
using inkstave::Ref;
using inkstave::RefItem;
using inkstave::RefRange;

// doError falls back to printError, so it can be called without a test. reload comes last because
// it hands doError to the rules reader.
UsfmCollection::UsfmCollection(BookMapper m, std::filesystem::path dir, std::shared_ptr<Grammar> g,
                               std::optional<std::filesystem::path> chfile, std::string cp, ErrorFn err)
    : bkmapper(std::move(m)), basedir(std::move(dir)), grammar(std::move(g)), codepage(std::move(cp)),
      doError(err ? std::move(err) : ErrorFn(printError))
{
    if (!grammar)
        grammar = sheetsGrammar(nullptr);
    reload(std::move(chfile));
}

UsfmCollection::UsfmCollection(BookMapper m, std::filesystem::path dir, Sheets& sheets,
                               std::optional<std::filesystem::path> chfile, std::string cp, ErrorFn err)
    : UsfmCollection(std::move(m), std::move(dir), sheetsGrammar(&sheets), std::move(chfile), std::move(cp),
                     std::move(err))
{
}

namespace {
// Makes a text that is compared to tell whether the rules changed. The control characters keep
// neighbouring fields apart, so "ab" then "c" differs from "a" then "bc". No rules at all give an
// empty key, while an empty list gives "rules:".
std::string rulesKey(const std::optional<ChangeList>& rules)
{
    if (!rules)
        return {};
    std::string k = "rules:";
    for (const auto& r : *rules) {
        k += r.location + '\x1f' + r.pattern.pattern() + '\x1f' + r.refs + '\x1f';
        if (auto s = std::get_if<std::string>(&r.replacement))
            k += *s;
        if (auto b = std::get_if<std::string>(&r.context))
            k += '\x1f' + *b;
        k += '\x1e';
    }
    return k;
}
} // namespace

void UsfmCollection::reload(std::optional<std::filesystem::path> chfile)
{
    changesfile_ = chfile;
    // The old rules go first, so a missing file, or one without "initial" rules, leaves none in
    // force.
    changes.reset();
    changesExisted_ = false;
    std::error_code ec;
    if (chfile && std::filesystem::is_regular_file(*chfile, ec)) {
        // Existence is kept beside the time so that get can also notice a rules file that appears
        // or vanishes.
        changesExisted_ = true;
        changesmtime_ = std::filesystem::last_write_time(*chfile, ec);
        ChangesOptions o;
        o.passes = {"default"};
        o.doError = doError;
        ChangesByPass all = readChanges(*chfile, {}, o);
        auto it = all.find("initial");
        if (it != all.end() && !it->second.empty())
            changes = std::move(it->second);
    }
    // Comparing contents rather than times keeps the parsed books when the file was saved again
    // with the same rules.
    std::string key = rulesKey(changes);
    if (key != rulesKey_) {
        books_.clear(); // books were read with other rules (or none)
        rulesKey_ = std::move(key);
    }
}

// Cached books were parsed with the former grammar, so they are dropped even when the new one is
// equal. Null selects the default grammar.
void UsfmCollection::setgrammar(std::shared_ptr<Grammar> g)
{
    grammar = g ? std::move(g) : sheetsGrammar(nullptr);
    books_.clear();
}

void UsfmCollection::setgrammar(Sheets& sheets)
{
    setgrammar(sheetsGrammar(&sheets));
}

// Returns null when the book has no file name, its file's time cannot be read or parsing gives
// nothing, but throws when the text cannot be decoded. The result belongs to the cache: do not
// keep it past a new reading of the book, a rules change or setgrammar.
Usfm* UsfmCollection::get(const std::string& bk)
{
    std::optional<std::string> fname = bkmapper ? bkmapper(bk) : std::nullopt;
    if (!fname)
        return nullptr;
    std::filesystem::path path = basedir / *fname;
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec)
        return nullptr;
    // One status call for the rules file: edits or removal invalidate.
    if (changesfile_) {
        // This must come before the lookup in books_, since reload may empty that map and would
        // leave an iterator dangling.
        std::error_code ec2;
        auto cm = std::filesystem::last_write_time(*changesfile_, ec2);
        bool exists = !ec2;
        if (exists != changesExisted_ || (exists && cm != changesmtime_))
            reload(changesfile_);
    }
    auto it = books_.find(bk);
    if (it != books_.end() && it->second.fresh && it->second.mtime == mtime && it->second.usfm)
        return it->second.usfm.get();

    // Read-only: the project's files are never written here.
    std::optional<TextFile> tf = universalopen(path, false, codepage);
    if (!tf)
        throw ServicesError("Cannot decode " + path.string());
    std::string text = std::move(tf->text);
    // The rules change the text before it is parsed, which is why a cached book depends on them as
    // well as on its own file.
    if (changes)
        text = runChanges(*changes, bk, std::move(text), doError);
    auto u = Usfm::fromText(std::move(text), grammar);
    // Leaving here does not touch the cache entry, so an outdated one stays outdated and the next
    // call reads the file again.
    if (!u)
        return nullptr;
    Entry& e = books_[bk];
    e.usfm = std::move(u);
    e.mtime = mtime;
    e.fresh = true;
    return e.usfm.get();
}

// Only marks the entry; the old book object lives on until the next successful get replaces it.
void UsfmCollection::clear(const std::string& bk)
{
    auto it = books_.find(bk);
    if (it != books_.end())
        it->second.fresh = false;
}

// Built on the first call and then kept, so later edits to the project's files do not show in the
// names. BookNames.xml, when present, is used instead of the books' own headers.
VXEnvironment& UsfmCollection::makeBookNames()
{
    if (booknames)
        return *booknames;
    booknames = std::make_unique<VXEnvironment>();
    std::error_code ec;
    if (std::filesystem::is_regular_file(basedir / "BookNames.xml", ec)) {
        booknames->readBookNames(basedir / "BookNames.xml");
        return *booknames;
    }
    static const inkstave::Regex tocre(R"(^\\toc([1-3])\s+(.*?)\s*$)");
    for (const std::string& bk : bookTables().allbooks) {
        std::optional<std::string> fname = bkmapper ? bkmapper(bk) : std::nullopt;
        if (!fname)
            continue;
        std::optional<TextFile> tf; // in the project's code page, like the books
        try {
            if (std::filesystem::is_regular_file(basedir / *fname, ec))
                tf = universalopen(basedir / *fname, false, codepage);
        } catch (const std::exception& e) {
            // One unreadable book is logged and passed over, so the others still get their names.
            QS_LOG(logging::getLogger("books"), logging::WARNING)
                << "Cannot read " << (basedir / *fname).string() << ": " << e.what();
        }
        if (!tf)
            continue;
        std::array<std::string, 3> names;
        for (const std::string& line : tf->lines()) {
            // The names are looked for only ahead of the first chapter, which spares scanning the
            // whole book.
            if (line.find("\\c ") != std::string::npos)
                break;
            if (auto m = tocre.search(line))
                names[m->group(1)[0] - '1'] = std::string(m->group(2));
        }
        // Gaps are filled from the third name towards the first, in this order, so a lone \toc3
        // "Gen" ends up in all three. Nothing is filled the other way.
        if (names[1].empty())
            names[1] = names[2];
        if (names[0].empty())
            names[0] = names[1];
        booknames->addBookName(bk, {names[0], names[1], names[2]});
    }
    return *booknames;
}

// Gathers the markers of all the books into one set. A book that get cannot supply is reported and
// skipped, but an exception from get ends the whole call.
std::set<std::string> UsfmCollection::get_markers(const std::vector<std::string>& bks)
{
    std::set<std::string> res;
    for (const auto& bk : bks) {
        Usfm* u = get(bk);
        if (!u) {
            std::cerr << bk << " usfm not found to extract markers\n";
            continue;
        }
        u->getmarkers(nullptr, &res);
    }
    return res;
}

} // namespace qs
