/*
 * Turns book text or files into a USX document and writes the document back out as USX, USJ or
 * USFM. Reading picks a format from the extension or an explicit name, parses into one element
 * tree, and pairs that tree with a grammar; saving makes the same choice in reverse. The
 * document's methods work on the shared tree in place, so USX output re-indents it and
 * canonicalise or regularise change what later calls see. A separate streaming route converts USFM
 * to USX or USJ during parsing, writing finished top-level children and dropping them, and gives
 * nullopt where that cannot work.
 */
#include "inkstave/usx.h"

#include "inkstave/text.h"
#include "inkstave/usxmodel.h"
#include "inkstave/utils.h"

namespace inkstave {

// Matches the whole extension with its dot, after lower-casing: ".SFM" gives "usfm3.0", while
// "sfm" gives nullptr. The result points into a static table, so it stays valid and must not be
// freed.
const std::string* fileFormat(std::string_view ext)
{
    static const std::pair<std::string, std::string> types[] = {
        {".xml", "usx"}, {".usx", "usx"}, {".usfm", "usfm"}, {".sfm", "usfm3.0"}, {".json", "usj"}, {".usj", "usj"}};
    std::string e = asciiLower(ext);
    for (const auto& [k, v] : types)
        if (k == e)
            return &v;
    return nullptr;
}

// A null grammar is replaced by a new one, so documents built here have a grammar; a
// default-constructed USX has none.
USX::USX(ElementPtr root, std::shared_ptr<Grammar> g, std::optional<std::vector<Problem>> errs)
    : xml(std::move(root)), grammar(g ? std::move(g) : std::make_shared<Grammar>()), errors(std::move(errs))
{
}

// Malformed XML passed as text gives nullptr, but an XmlError from a named file reaches the
// caller, because only the text branch catches it.
std::unique_ptr<USX> USX::fromUsx(const std::string& src, const ElementFactory& factory, std::shared_ptr<Grammar> g)
{
    ElementFactory f = factory ? factory : ParentElement::factory();
    ElementPtr root;
    std::error_code ec;
    // XML text must contain '<', so a short single line without one can only be a path. The cheap
    // string tests come first and spare the file system a lookup on whole books.
    if (src.size() < 4096 && src.find('\n') == std::string::npos && src.find('<') == std::string::npos &&
        std::filesystem::is_regular_file(src, ec)) {
        std::string data = readTextFile(src);
        if (startsWith(data, "\xEF\xBB\xBF"))
            data.erase(0, 3);
        root = parsexml(data, f, unwritableValue);
    } else {
        try {
            root = parsexml(src, f, unwritableValue);
        } catch (const XmlError&) {
            return nullptr;
        }
    }
    return std::make_unique<USX>(std::move(root), std::move(g));
}

std::unique_ptr<USX> USX::fromUsfmText(std::string text, const ReadOptions& opts)
{
    if (opts.altparser)
        return fromUsfmAlt(std::move(text), opts);
    ParserOptions po;
    po.factory = opts.elfactory;
    // One grammar object serves both the parser and the finished document, so whatever the parser
    // sees in it the document sees too.
    po.grammar = opts.grammar ? opts.grammar : std::make_shared<Grammar>();
    po.strict = opts.strict;
    po.tagger = opts.tagger;
    auto parser = std::make_unique<USFMParser>(std::move(text), po);
    ElementPtr root = parser->parse();
    // Tidying reports into the parser's own list, so it has to run before that list is copied or
    // moved into the document.
    cleanup(*root, &parser->errors);
    // The problems move to the document unless the parser is kept with them.
    auto doc = std::make_unique<USX>(std::move(root), po.grammar,
                                     opts.keepparser ? parser->errors : std::move(parser->errors));
    if (opts.keepparser)
        doc->parser = std::move(parser);
    return doc;
}

std::unique_ptr<USX> USX::fromUsfm(const std::string& src, const ReadOptions& opts)
{
    return fromUsfmText(readsrc(src), opts);
}

// Copies the tree but shares both grammars. Problems, the kept parser, bridges, indexes and the
// addorned flag are not carried over, so the copy starts with those at their defaults.
std::unique_ptr<USX> USX::copy() const
{
    auto d = std::make_unique<USX>(xml ? xml->copy() : nullptr, grammar);
    d->altgrammar = altgrammar;
    return d;
}

std::string USX::outUsx()
{
    std::string out;
    if (!xml)
        return out;
    // Indentation is stored in the tree's own white space, so this call modifies the document as
    // well as producing text.
    prettyxml(*xml);
    writexml(out, *xml);
    return out;
}

namespace {
// The text of a file being written: one buffer per thread, kept between
// books, so that writing book after book neither grows a string nor asks for
// new memory once the largest book has been written.
std::string& writeBuffer()
{
    // The reference is good only until the next call on the same thread, which clears the buffer.
    // A caller must finish with the text before anything else asks for it.
    thread_local std::string buf;
    buf.clear();
    return buf;
}
} // namespace

void USX::outUsx(const std::filesystem::path& file, Flush flush)
{
    if (!xml)
        return;
    std::string& out = writeBuffer();
    prettyxml(*xml);
    writexml(out, *xml);
    writeFileAtomic(file, out, flush);
}

// With no grammar argument the default one is used, not the document's own, and a grammar already
// set in opts is overwritten. Pass the document's grammar explicitly when its extra markers matter
// for output.
std::string USX::outUsfm(const Grammar* g, UsfmWriteOptions opts)
{
    std::string out;
    if (!xml)
        return out;
    opts.grammar = g ? g : &defaultGrammar();
    out.reserve(1 << 16);
    usx2usfm(out, *xml, opts);
    return out;
}

// Without a tree the file is still written, with empty text, whereas the USX file writer returns
// without touching it.
void USX::outUsfm(const std::filesystem::path& file, const Grammar* g, UsfmWriteOptions opts, Flush flush)
{
    // The whole text is made first: a failure never leaves a truncated file.
    std::string& out = writeBuffer();
    opts.grammar = g ? g : &defaultGrammar();
    if (xml)
        usx2usfm(out, *xml, opts);
    writeFileAtomic(file, out, flush);
}

// An explicit outformat wins over the extension and is compared as given, so "USX" in capitals is
// unknown. The result is true or an exception; false is not returned.
bool USX::saveAs(const std::filesystem::path& outfpath, std::optional<std::string> outformat, const Grammar* g,
                 UsfmWriteOptions opts, bool withEsids, bool ensureAscii, Flush flush)
{
    std::string fmt;
    if (outformat)
        fmt = *outformat;
    else if (const std::string* f = fileFormat(outfpath.extension().string()))
        fmt = *f;
    if (fmt == "usx") {
        // The added milestones stay in the document after saving.
        if (withEsids)
            addesids();
        outUsx(outfpath, flush);
        return true;
    }
    if (fmt == "usj") {
        outUsj(outfpath, ensureAscii, flush);
        return true;
    }
    // The prefix test takes both "usfm" and "usfm3.0"; the two are written alike.
    if (startsWith(fmt, "usfm")) {
        outUsfm(outfpath, g, std::move(opts), flush);
        return true;
    }
    throw std::invalid_argument("unknown output format " + (fmt.empty() ? "(none)" : "'" + fmt + "'") + " for " +
                                outfpath.string());
}

// Splits at the dots, so "3.1" becomes {3, 1}.
std::optional<Version> USX::version() const
{
    if (!xml)
        return std::nullopt;
    const std::string* v = xml->attrib.find("version");
    if (!v)
        return std::nullopt;
    Version r;
    for (const auto& p : split(*v, "."))
        r.push_back(leadingInt(trim(p), 0));
    return r;
}

void USX::setVersion(const std::string& v)
{
    if (xml)
        xml->set("version", v);
}

// Joins the numbers with dots: {3, 0, 1} becomes "3.0.1".
void USX::setVersion(const Version& v)
{
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? "." : "") + std::to_string(v[i]);
    setVersion(s);
}

std::optional<std::string> USX::book() const
{
    if (!xml)
        return std::nullopt;
    std::optional<std::string> res;
    // The walk covers the whole tree; testing res first keeps a later book element from replacing
    // a code already found.
    xml->iter([&](ParentElement& e) {
        if (!res && e.tag == "book")
            res = e.get("code");
    });
    return res;
}

void USX::canonicalise(std::optional<std::string> v)
{
    if (!xml)
        return;
    // The namespace is spelled out because the member of the same name hides the free function.
    inkstave::canonicalise(*xml, false, v);
    if (v)
        setVersion(*v);
}

void USX::regularise(bool qsx)
{
    if (!xml)
        return;
    inkstave::regularise(*xml, qsx, grammar.get());
    inkstave::clear_empties(*xml);
}

std::unique_ptr<USX> readFile(const std::filesystem::path& infpath, const ReadOptions& opts)
{
    std::string fmt;
    if (opts.informat)
        fmt = *opts.informat;
    else if (const std::string* f = fileFormat(infpath.extension().string()))
        fmt = *f;
    else
        return nullptr;
    if (fmt == "usx") {
        // A file that cannot be read or is not well-formed raises.
        std::string data = readTextFile(infpath);
        if (startsWith(data, "\xEF\xBB\xBF"))
            data.erase(0, 3);
        // An element that USFM could not carry is refused with its place.
        ElementPtr root = parsexml(data, opts.elfactory ? opts.elfactory : ParentElement::factory(), unwritableValue);
        // A "markers.ext" beside a USX file is not consulted: with no grammar in opts, the
        // constructor supplies a new one.
        return std::make_unique<USX>(std::move(root), opts.grammar);
    }
    if (fmt == "usj")
        return USX::fromUsjText(readTextFile(infpath), opts.elfactory, opts.grammar);
    if (!startsWith(fmt, "usfm"))
        return nullptr;
    return USX::fromUsfmText(readTextFile(infpath), usfmReadOptions(infpath, opts));
}

// Three cases: a validating read without a compiled grammar gets a filtered list of extension
// files; otherwise a missing grammar is built here from those files; a grammar already given is
// left alone. The "markers.ext" beside the book goes last, after the caller's files.
ReadOptions usfmReadOptions(const std::filesystem::path& infpath, const ReadOptions& opts)
{
    ReadOptions o = opts;
    if (o.altparser && !o.altgrammar) {
        std::vector<std::filesystem::path> exts = opts.extfiles;
        exts.push_back(infpath.parent_path() / "markers.ext");
        std::error_code ec;
        // Missing files are dropped here, so the list passed on names only files that existed at
        // this moment.
        std::erase_if(exts, [&](const auto& e) { return !std::filesystem::is_regular_file(e, ec); });
        o.extfiles = std::move(exts);
    } else if (!o.grammar) {
        auto g = std::make_shared<Grammar>();
        std::vector<std::filesystem::path> exts = opts.extfiles;
        exts.push_back(infpath.parent_path() / "markers.ext");
        std::error_code ec;
        for (const auto& e : exts)
            if (std::filesystem::is_regular_file(e, ec))
                g->readmrkrs(e.string());
        o.grammar = g;
    }
    return o;
}

namespace {

// USFM written as USX or USJ while it is read (writeUsfmAsUsx,
// writeUsfmAsUsj): the parser offers the top-level elements it is done
// with, which are tidied, written and let go. USX indents each child with
// the next one (the indent ends the child's tail), so one child waits;
// USJ writes each child as it comes.
std::optional<std::vector<Problem>> writeUsfmAsRead(std::string text, const ReadOptions& opts,
                                                    const std::filesystem::path& outfile,
                                                    const std::optional<std::string>& version, bool canonical, bool usj,
                                                    bool ensureAscii)
{
    constexpr std::size_t kWriteAt = std::size_t(1) << 16;
    constexpr const char* kIndent = "  "; // prettyxml's for the root's children
    // Pieces go through this object and take effect at commit, so an early return or an exception
    // leaves an existing outfile as it was.
    AtomicFile file(outfile);
    std::string buf;
    std::vector<Problem> tidyProblems; // told after the reader's, as cleanup's are
    PieceTidy tidy(&tidyProblems, canonical);
    std::optional<UsjPieces> pieces;
    if (usj)
        pieces.emplace(buf, ensureAscii);
    bool started = false;
    bool refused = false; // USJ that needs the object form: the whole tree then
    Attribs written;      // the root's attributes as its start has them
    // USX: once started, the root's first child is tidied and waits for the
    // next one, whose indent ends its tail.
    bool waiting = false;
    // A requested version replaces the root's own; "3.1" only fills a gap.
    auto setVersion = [&](ParentElement& root) {
        if (version)
            root.set("version", *version);
        else if (!root.attrib.has("version"))
            root.set("version", "3.1");
    };
    // Index 0 is skipped while a child waits, since it was tidied in the previous round. Each
    // later child is indented together with its predecessor, whose tail receives the indent, so
    // that predecessor must not have been written yet.
    auto tidyUpTo = [&](ParentElement& root, std::size_t end) {
        for (std::size_t i = waiting ? 1 : 0; i < end; ++i) {
            tidy.child(root, i);
            if (!usj)
                prettyxml(root[i], i ? &root[i - 1] : nullptr, kIndent);
        }
    };
    // Writes the first n children.
    auto writeChildren = [&](ParentElement& root, std::size_t n) {
        for (std::size_t i = 0; i < n && !refused; ++i) {
            if (usj)
                refused = !pieces->child(root, root[i]);
            else
                serialise(buf, root[i]);
        }
    };

    ParserOptions po;
    po.factory = opts.elfactory;
    po.grammar = opts.grammar ? opts.grammar : std::make_shared<Grammar>();
    po.strict = opts.strict;
    po.tagger = opts.tagger;
    // Runs inside parse with the number of leading children that are finished. The lambda holds
    // references to the locals above, which therefore have to be declared before the parser.
    po.settled = [&](ParentElement& root, std::size_t settled) {
        if (refused)
            return;
        if (!started) {
            setVersion(root);
            tidy.root(root);
            if (usj) {
                refused = !pieces->start(root);
            } else {
                buf += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
                serialiseStart(buf, root);
            }
            // Snapshot taken after the version and tidying were applied, to be compared with the
            // root once parsing ends.
            written = root.attrib;
            started = true;
        }
        tidyUpTo(root, settled);
        // USX keeps its last tidied child waiting.
        const std::size_t done = usj ? settled : settled - 1;
        writeChildren(root, done);
        // Takes out all children and puts back only those not yet written; the written ones go
        // when the vector ends. Parent pointers are set again on the way back.
        std::vector<ElementPtr> all = root.takeChildren();
        for (std::size_t i = done; i < all.size(); ++i)
            root.append(std::move(all[i]))->parent = &root;
        waiting = !usj;
        if (buf.size() >= kWriteAt && !refused) {
            file.write(buf);
            buf.clear();
        }
    };
    USFMParser parser(std::move(text), std::move(po));
    ElementPtr root = parser.parse();
    std::vector<Problem> problems = std::move(parser.errors);
    // By now the root may have lost written children and the text was moved into the parser, so a
    // caller that falls back to the whole-tree path has to read the book again.
    if (refused)
        return std::nullopt;
    // The parser offered nothing early, so the tree is complete and buf is empty; the ordinary
    // whole-tree steps apply.
    if (!started) {
        cleanup(*root, &problems);
        setVersion(*root);
        if (canonical)
            inkstave::canonicalise(*root);
        if (usj) {
            buf += usjTextOf(*root, ensureAscii);
        } else {
            prettyxml(*root);
            writexml(buf, *root);
        }
    } else {
        // The start was written from the earlier attributes; if parsing changed them since, that
        // output is stale and is abandoned.
        if (!(root->attrib == written))
            return std::nullopt;
        // Handles the children still in the tree, including the waiting one, whose tail gets its
        // indent here if another child follows.
        tidyUpTo(*root, root->size());
        writeChildren(*root, root->size());
        if (refused)
            return std::nullopt;
        if (usj) {
            pieces->finish();
        } else {
            serialiseEnd(buf, *root);
        }
        buf += '\n';
        problems.insert(problems.end(), std::make_move_iterator(tidyProblems.begin()),
                        std::make_move_iterator(tidyProblems.end()));
    }
    file.write(buf);
    file.commit(Flush::Later); // a conversion output, made again from its source
    return problems;
}

} // namespace

std::optional<std::vector<Problem>> writeUsfmAsUsx(std::string text, const ReadOptions& opts,
                                                   const std::filesystem::path& outfile,
                                                   const std::optional<std::string>& version, bool canonical)
{
    return writeUsfmAsRead(std::move(text), opts, outfile, version, canonical, false, false);
}

std::optional<std::vector<Problem>> writeUsfmAsUsj(std::string text, const ReadOptions& opts,
                                                   const std::filesystem::path& outfile,
                                                   const std::optional<std::string>& version, bool canonical,
                                                   bool ensureAscii)
{
    return writeUsfmAsRead(std::move(text), opts, outfile, version, canonical, true, ensureAscii);
}

} // namespace inkstave
