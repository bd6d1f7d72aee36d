// The document's USJ reading and writing, passages by reference and the tree
// operations it forwards (milestones, annotation, reversification).
#include "inkstave/detail/reversify.h"
#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "inkstave/utils.h"

#include <set>

namespace inkstave {

// An empty factory is replaced by ParentElement::factory(), so a caller can pass {} for plain
// elements. The new USX takes over the converted tree and a share in the grammar.
std::unique_ptr<USX> USX::fromUsjText(std::string_view json, const ElementFactory& factory, std::shared_ptr<Grammar> g)
{
    UsjObject obj = parseUsj(json);
    return std::make_unique<USX>(usjtousx(obj, factory ? factory : ParentElement::factory()), std::move(g));
}

std::unique_ptr<USX> USX::fromUsj(const std::string& src, const ElementFactory& factory, std::shared_ptr<Grammar> g)
{
    return fromUsjText(readsrc(src), factory, std::move(g));
}

UsjObject USX::outUsj() const
{
    // Without a tree the result is an empty object, not an error.
    return xml ? usxtousj(*xml) : UsjObject();
}

std::string USX::outUsjText(bool ensureAscii) const
{
    return xml ? usjTextOf(*xml, ensureAscii) : usjText(UsjObject(), ensureAscii);
}

void USX::outUsj(const std::filesystem::path& file, bool ensureAscii, Flush flush) const
{
    // Without a tree no file is written and one already there stays untouched, whereas outUsjText
    // still returns the text of an empty object.
    if (xml)
        writeFileAtomic(file, outUsjText(ensureAscii), flush);
}

std::unique_ptr<USX> USX::getrefs(const std::vector<RefItem>& refs, const RefsOptions& opts) const
{
    // The result gets a new root with this root's tag and attributes, and copied passages are
    // appended in the order of refs, so this document's tree stays as it is.
    ElementPtr res =
        xml ? xml->create(xml->tag, xml->attrib, nullptr, xml->pos) : std::make_unique<ParentElement>("usx");
    if (xml) {
        const std::optional<std::string> bk = book();
        std::set<std::string> copied;
        std::size_t n = 0;
        for (const RefItem& r : refs) {
            const Ref& f = itemFirst(r);
            // Skipped only when both books are known and differ; a reference without a book is
            // taken as meant for this document.
            if (f.book && bk && *f.book != *bk)
                continue;
            USXCursor a = USXCursor::fromRef(f, *this, false, 0, opts.skiptest);
            USXCursor b = USXCursor::fromRef(itemLast(r), *this, true, 0, opts.skiptest);
            const std::string key = f.book.value_or(bk.value_or(""));
            CopyOptions co;
            // The introduction goes with the first copied passage of a book key. Titles depend on
            // n, which counts copied passages only, so a skipped reference does not use them up.
            co.addintro = opts.addintro && !copied.count(key);
            co.titles = opts.titles && n == 0;
            co.headers = opts.headers;
            co.chapters = opts.chapters;
            // A passage that starts inside a verse continues that verse: its
            // identifier names the verse, not the word or marker in it.
            Ref vid = f;
            vid.product.reset();
            vid.word.reset();
            vid.chr.reset();
            vid.mrkrs.reset();
            co.vid = vid;
            co.grammar = grammar.get();
            ElementPtr part = a.copy_range(*xml, b, co);
            // The children move out of the temporary part, so their parent pointers must be set to
            // the root that outlives it.
            for (auto& c : part->takeChildren()) {
                ParentElement* e = res->append(std::move(c));
                e->parent = res.get();
            }
            copied.insert(key);
            ++n;
        }
    }
    return std::make_unique<USX>(std::move(res), grammar);
}

std::string USX::gettext(const std::vector<RefItem>& refs, const ElementTest& skiptest) const
{
    std::vector<std::string> out;
    if (!xml)
        return {};
    const std::optional<std::string> bk = book();
    for (const RefItem& r : refs) {
        const Ref& f = itemFirst(r);
        if (f.book && bk && *f.book != *bk)
            continue;
        USXCursor a = USXCursor::fromRef(f, *this, false, 0, skiptest);
        USXCursor b = USXCursor::fromRef(itemLast(r), *this, true, 0, skiptest);
        // Each matching reference adds one entry, even an empty one, and the entries are joined by
        // single line ends.
        out.push_back(a.copy_text(*xml, b));
    }
    return join(out, "\n");
}

void USX::reversify(const Versification* srcvrs, const Versification* tgtvrs, bool keep, bool chnums)
{
    if (!xml)
        return;
    ReversifyOptions o;
    o.keep = keep;
    o.chnums = chnums;
    const Versification* from = srcvrs;
    const Versification* to = tgtvrs;
    // With only a target scheme, that one becomes from and the mapping runs in reverse; with only
    // a source, to stays null. With neither, nothing happens.
    if (!from) {
        std::swap(from, to);
        o.reverse = true;
    }
    if (!from)
        return;
    inkstave::reversify(*xml, book().value_or(""), grammar ? *grammar : defaultGrammar(), *from, to, o);
}

ParentElement* USX::addesids(bool force)
{
    return xml ? inkstave::addesids(*xml, force) : nullptr;
}

void USX::addorncv()
{
    // The flag makes a second call do nothing, which also keeps the first bridges. It is set last,
    // so a call that throws can be repeated.
    if (addorned || !xml)
        return;
    bridges = inkstave::addorncv(*xml, grammar.get());
    addorned = true;
}

void USX::addindexes()
{
    // Has no such guard: each call replaces the indexes with ones made from the current tree.
    if (xml)
        indexes = inkstave::addindexes(*xml);
}

} // namespace inkstave
