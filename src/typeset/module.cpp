/*
 * Flattens a module document by splicing passages into its tree. The constructor parses the text
 * with its own copy of the grammar; parse then walks the tree, replacing each reference paragraph
 * by what get_passage cuts out of the project's books and each nested module by the children of
 * another Module flattened the same way. A list of exclusions, started from the configuration and
 * changed by "inc" paragraphs on the way, decides what passages lose, so paragraph order matters.
 * getBookRefs must run before parse to see the reference paragraphs, as they are gone afterwards.
 */
#include "typeset/module.h"

#include "core/projectsettings.h"
#include "inkstave/grammar.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "inkstave/utils.h"
#include "services/book/usfm.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>

namespace fs = std::filesystem;
using inkstave::ParentElement;
using inkstave::Ref;
using inkstave::RefItem;
using inkstave::RefList;

namespace qs {

namespace {

constexpr auto log = &logging::named<"module">;

// Filed as "otherpara" in the module's grammar; parse looks for them as elements with the tag
// "para" and the marker as their style.
const char* const kModuleMarkers[] = {"inc", "vrs", "ref", "refnp", "rep", "mod"};

std::string styleOf(const ParentElement& e)
{
    const std::string* s = e.style();
    return s ? *s : std::string();
}

// Joins a removed element's tail to what precedes it.
void removeKeepingTail(ParentElement& el)
{
    ParentElement* parent = el.parent;
    if (!parent)
        return;
    // A tail is the text that follows an element inside its parent. With "a", a note and "b",
    // removing the note makes the parent's text "ab"; with a sibling before the note, "b" goes to
    // that sibling's tail.
    const std::size_t i = parent->index(&el);
    if (el.tail && !el.tail->empty()) {
        if (i > 0) {
            ParentElement& prev = (*parent)[i - 1];
            prev.tail = prev.tail.value_or("") + *el.tail;
        } else
            parent->text = parent->text.value_or("") + *el.tail;
    }
    parent->removeAt(i);
}

// The find text of a "rep" line as a pattern: its text literal, "..." any
// run of characters within a line.
std::string repPattern(const std::string& find)
{
    // "in...end" becomes \bin[^\n\r]+end and the closing group: the dots need at least one
    // character and take as many as the line allows. The closing group also accepts a following
    // space or the end of the text, because \b fails between punctuation and a space.
    std::vector<std::string> pieces;
    for (const auto& p : inkstave::split(find, "..."))
        pieces.push_back(inkstave::Regex::escape(p));
    return "\\b" + inkstave::join(pieces, "[^\\n\\r]+") + "(\\b|(?=\\s)|$)";
}

} // namespace

const std::vector<ModuleExclusion>& exclusionmap()
{
    // parse keeps pointers into this table, so the rows must stay where they are. Row "p" has no
    // setting: the configuration does not exclude figures, and they drop out after an "inc"
    // paragraph with "-". Code "s" is also looked for by name in get_passage.
    static const std::vector<ModuleExclusion> rows = {
        {"x", {"x"}, "notes/includexrefs", true, "note"},
        {"f", {"f"}, "notes/includefootnotes", true, "note"},
        {"s", {"s", "s1", "s2", "r"}, "document/sectionheads", true, "para"},
        {"p", {}, "", false, "figure"},
    };
    return rows;
}

Module::Module(const fs::path& path, Context ctx, const std::optional<std::string>& text, const ChangeList* changes,
               ErrorFn changeError)
    : path_(path), ctx_(std::move(ctx))
{
    // This mode is what localref uses for an empty type. A value other than the two tested gives
    // abbreviations.
    if (ctx_.settings) {
        const std::string m = ctx_.settings->get("BookSourceForMarkerR", "Abbreviation");
        mode_ = m == "ShortNames" ? "s" : m == "LongName" ? "l" : "a";
    }
    std::string dat = text ? *text : inkstave::readTextFile(path);
    // The rules work on the raw text before it is parsed, so they can change markers as well as
    // words.
    if (changes && !changes->empty())
        dat = runChanges(*changes, "MOD", std::move(dat), changeError);
    // A copy, because the markers added below would otherwise enter the grammar that the project
    // holds.
    auto g = std::make_shared<inkstave::Grammar>(ctx_.grammar ? ctx_.grammar->copy() : inkstave::Grammar());
    for (const char* m : kModuleMarkers)
        g->marker_categories[m] = "otherpara";
    doc_ = Usfm::fromText(std::move(dat), g);
    if (!doc_)
        throw ModuleError(_("Module could not be read: ") + path.string());
}

// Defined here, where Usfm is a complete type: the header merely declares it, and the unique_ptr
// must be able to delete it.
Module::~Module() = default;

std::vector<std::string> Module::problems() const
{
    std::vector<std::string> out;
    if (doc_ && doc_->xml && doc_->xml->errors)
        for (const auto& p : *doc_->xml->errors)
            out.push_back(p.message + " in " + p.ref + " at line " + std::to_string(p.pos.l + 1) + " char " +
                          std::to_string(p.pos.c + 1));
    return out;
}

// The callers treat a text that does not read in three ways: localref gives an empty string,
// getBookRefs skips the line, and parse stops with ModuleError.
RefList Module::readList(const std::string& text) const
{
    inkstave::RefReadOptions o;
    o.env = ctx_.refenv;
    return RefList(text, o);
}

bool Module::testexclude(const ModuleExclusion& row) const
{
    if (row.setting.empty())
        return false;
    // Without a TeX model a row that has a setting counts as excluded.
    if (!ctx_.setting)
        return true;
    const auto v = ctx_.setting(row.setting);
    const bool empty = !v || v->empty();
    // With sense true the row is excluded when the setting is absent or empty; with sense false,
    // when it has a value. What the value says plays no part.
    return empty != !row.sense;
}

std::string Module::localref(const std::string& type, const std::string& text) const
{
    const std::string t = type.empty() ? mode_ : type;
    static const inkstave::Regex ldmlkey(R"(^[a-z]+[.:](.*)$)", inkstave::Regex::DotAll);
    // A text such as "abc:def", lower-case letters and then "." or ":", is taken as a key and not
    // as a reference. Without project settings the part behind the separator is returned, here
    // "def".
    if (auto m = ldmlkey.fullmatch(text)) {
        if (!ctx_.settings)
            return std::string(m->group(1));
        return ctx_.settings->get_ldml(t, text);
    }
    RefList rl;
    try {
        rl = readList(text);
    } catch (const std::exception& e) {
        // The empty result makes the whole "$a(...)" disappear from the text; the reason is found
        // in the debug log alone.
        QS_LOG(log(), logging::DEBUG) << "Localised reference not read: " << text << ": " << e.what();
        return {};
    }
    inkstave::RefStrOptions so;
    so.env = ctx_.refenv;
    // The project's names: 0 long, 1 short, 2 abbreviation.
    so.level = t == "l" ? 0 : t == "s" ? 1 : 2;
    return rl.str(so);
}

std::unique_ptr<ParentElement> Module::get_passage(const RefItem& ref,
                                                   const std::vector<const ModuleExclusion*>& exclusions)
{
    // The first reference of the item gives the book and the place named in the mark, while
    // getrefs receives the whole item.
    const Ref& f = inkstave::itemFirst(ref);
    if (!f.book || !ctx_.books)
        return nullptr;
    Usfm* book = nullptr;
    try {
        book = ctx_.books->get(inkstave::asciiUpper(*f.book));
    } catch (const std::exception& e) {
        QS_LOG(log(), logging::WARNING) << "Book " << *f.book << " not read for a module: " << e.what();
        return nullptr;
    }
    if (!book)
        return nullptr;
    const bool noheads =
        std::any_of(exclusions.begin(), exclusions.end(), [](const ModuleExclusion* r) { return r->code == "s"; });
    inkstave::USX::RefsOptions o;
    o.titles = false;
    o.headers = !noheads;
    // On where the passage starts at the beginning of a chapter: JHN 3 and JHN 3:1 turn it on, JHN
    // 3:16 does not.
    o.chapters = !f.verse || *f.verse <= 1;
    auto part = book->xml->getrefs({ref}, o);
    if (!part || !part->getroot())
        return nullptr;
    std::unique_ptr<ParentElement> root = std::move(part->xml);
    // Drop the excluded elements, deepest first.
    std::vector<ParentElement*> drop;
    // Elements are collected first and removed later, since taking them out here would change the
    // tree while iter walks it. A row with an empty style list matches any style.
    root->iter([&](ParentElement& e) {
        if (&e == root.get())
            return;
        for (const ModuleExclusion* r : exclusions) {
            if (e.tag != r->element)
                continue;
            if (!r->styles.empty() && std::find(r->styles.begin(), r->styles.end(), styleOf(e)) == r->styles.end())
                continue;
            drop.push_back(&e);
            break;
        }
    });
    // Pre-order lists parents before children: remove from the end, and
    // only elements still in the tree (a dropped parent takes its children).
    std::set<ParentElement*> gone;
    // A nested element comes up before its ancestor, so its parent chain is still intact when it
    // is climbed. If an ancestor is to be dropped as well, the element goes with it and needs no
    // removal of its own.
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) {
        ParentElement* e = *it;
        bool underGone = false;
        for (ParentElement* p = e->parent; p; p = p->parent)
            if (std::find(drop.begin(), drop.end(), p) != drop.end())
                underGone = true;
        if (underGone)
            continue;
        removeKeepingTail(*e);
    }
    // Tested before the mark goes in, so that a passage with nothing left gives null and not a
    // lone mark.
    if (root->empty())
        return nullptr;
    root->insert(0, sourceMark(*root, inkstave::asciiUpper(*f.book), f.chapter, f.verse));
    return root;
}

// Where a passage comes from, ahead of it: a milestone the macros read
// (\zvid) with the book, the chapter and first verse and the book's short
// name, so that the running heads of a module's pages name the passages'
// own references. The name is plain text in an attribute: what would end
// the attribute or the milestone early is left out.
inkstave::ElementPtr Module::sourceMark(const ParentElement& at, const std::string& book, std::optional<int> chapter,
                                        std::optional<int> verse) const
{
    std::string name = ctx_.refenv ? ctx_.refenv->localbook(book, 1) : book;
    std::erase_if(name, [](char c) { return c == '"' || c == '\\' || c == '|' || c == '\n' || c == '\r'; });
    inkstave::Attribs a{{"style", "zvid"}, {"bkid", book}};
    // The verse depends on the chapter: without a chapter above 0 neither is written.
    if (chapter && *chapter > 0) {
        a.set("chapter", std::to_string(*chapter));
        if (verse && *verse > 0)
            a.set("verse", std::to_string(*verse));
    }
    if (!inkstave::trim(name).empty())
        a.set("h", std::string(inkstave::trim(name)));
    return at.makeelement("ms", std::move(a));
}

// Reads the reference paragraphs of this module alone: "mod" paragraphs are not opened, so books
// named just in nested modules are absent. A line that does not read adds nothing, as the list is
// read whole before its first book goes in.
std::set<std::string> Module::getBookRefs()
{
    std::set<std::string> out;
    ParentElement* root = doc_->getroot();
    root->iter([&](ParentElement& e) {
        const std::string s = styleOf(e);
        if (e.tag != "para" || (s != "ref" && s != "refnp") || !e.text || e.text->empty())
            return;
        try {
            for (const auto& i : readList(*e.text))
                if (auto b = inkstave::itemFirst(i).book)
                    out.insert(*b);
        } catch (const std::exception& ex) {
            QS_LOG(log(), logging::DEBUG) << "Module reference line not read: " << ex.what();
        }
    });
    return out;
}

void Module::parse()
{
    // One list serves the whole walk: an "inc" paragraph changes it for the references behind it
    // and leaves passages already fetched as they are.
    std::vector<const ModuleExclusion*> exclusions;
    for (const auto& r : exclusionmap())
        if (testexclude(r))
            exclusions.push_back(&r);

    // The type may be empty, as in "$(JHN 3:16)", which then takes the module's mode. The
    // reference ends at the first ")".
    static const inkstave::Regex localised(R"(\$([asl]?)\((.*?)\))");
    auto localise = [&](std::optional<std::string>& slot) {
        if (!slot || slot->find('$') == std::string::npos)
            return;
        slot = localised.sub(
            [&](const inkstave::Match& m) {
                return localref(std::string(m.group(1)), std::string(inkstave::trim(m.group(2))));
            },
            *slot);
    };

    // Puts the children of src in place of parent's child i; gives their count.
    auto replaceWith = [](ParentElement& parent, std::size_t i, std::vector<inkstave::ElementPtr> items) {
        // Items go in at i, i + 1 and so on, which keeps their order. The count lets the walk step
        // over them; 0 leaves it at what followed the removed paragraph.
        parent.removeAt(i);
        std::size_t n = 0;
        for (auto& c : items) {
            c->parent = nullptr;
            ParentElement* placed = parent.insert(i + n, std::move(c));
            placed->parent = &parent;
            ++n;
        }
        return n;
    };

    std::function<void(ParentElement&)> walk = [&](ParentElement& parent) {
        // There is no increment in the loop head: a replaced paragraph moves i past what was put
        // in, a removed one leaves i on its successor, and an ordinary element is walked into and
        // then passed. Inserted passages are therefore not searched for markers or references
        // again.
        for (std::size_t i = 0; i < parent.size();) {
            ParentElement& el = parent[i];
            // Done before the style is looked at, so that a "$" form inside a reference line or
            // module name is resolved by the time the line is read.
            localise(el.text);
            localise(el.tail);
            const std::string st = el.tag == "para" ? styleOf(el) : std::string();
            if (st == "ref" || st == "refnp") {
                std::vector<TextRule> rules;
                // A "rep" belongs to the reference paragraph directly before it. It is taken out
                // even when it lacks "=>" or a find text, and then no rule applies.
                if (ParentElement* next = parent.child(i + 1); next && next->tag == "para" && styleOf(*next) == "rep") {
                    const std::string rt = next->text.value_or("");
                    const auto arrow = rt.find("=>");
                    if (arrow != std::string::npos) {
                        const std::string find(inkstave::trim(rt.substr(0, arrow)));
                        std::string repl(inkstave::trim(rt.substr(arrow + 2)));
                        // The replacement is text: its backslashes are its own.
                        repl = inkstave::replaceAll(repl, "\\", "\\\\");
                        if (!find.empty())
                            rules.push_back({nullptr, inkstave::Regex(repPattern(find)), repl});
                    }
                    parent.removeAt(i + 1);
                }
                RefList rl;
                try {
                    rl = readList(el.text.value_or(""));
                } catch (const std::exception& e) {
                    throw ModuleError(std::string(e.what()) + " at " + st + " at line " + std::to_string(el.pos.l + 1) +
                                      " char " + std::to_string(el.pos.c + 1));
                }
                std::vector<inkstave::ElementPtr> items;
                for (const auto& r : rl) {
                    auto passage = get_passage(r, exclusions);
                    if (!passage)
                        continue;
                    // transform_text belongs to Usfm, so the passage is lent to a temporary one
                    // and taken back. Rules run passage by passage, so a match cannot reach from
                    // one into the next.
                    if (!rules.empty()) {
                        Usfm tmp(std::make_unique<inkstave::USX>(std::move(passage), doc_->grammar));
                        tmp.transform_text(rules);
                        passage = std::move(tmp.xml->xml);
                    }
                    for (auto& c : passage->takeChildren())
                        items.push_back(std::move(c));
                }
                i += replaceWith(parent, i, std::move(items));
                continue;
            }
            if (st == "inc") {
                for (const auto& code : inkstave::splitWs(el.text.value_or(""))) {
                    if (code == "-") {
                        // "- x f" first excludes the whole table, figures too, and then lets x and
                        // f back in. Codes are taken from left to right, so a "-" at the end
                        // undoes those before it.
                        exclusions.clear();
                        for (const auto& r : exclusionmap())
                            exclusions.push_back(&r);
                        continue;
                    }
                    for (auto it = exclusions.begin(); it != exclusions.end(); ++it)
                        if ((*it)->code == code) {
                            // The configuration has the last word: a row it excludes stays
                            // excluded. The break is needed because the erase makes the iterator
                            // invalid.
                            if (!testexclude(**it))
                                exclusions.erase(it);
                            break;
                        }
                }
                parent.removeAt(i);
                continue;
            }
            if (st == "mod") {
                const std::string name(inkstave::trim(el.text.value_or("")));
                std::vector<inkstave::ElementPtr> items;
                if (!name.empty()) {
                    const fs::path sub = path_.parent_path() / name;
                    std::error_code ec;
                    // Canonical paths let different spellings of one file compare equal in the
                    // chain; the lexical form serves when the file system reports an error.
                    fs::path key = fs::weakly_canonical(sub, ec);
                    if (ec)
                        key = sub.lexically_normal();
                    std::vector<fs::path> outer = chain;
                    fs::path self = fs::weakly_canonical(path_, ec);
                    if (ec)
                        self = path_.lexically_normal();
                    // The outermost module starts with an empty chain and adds itself; an inner
                    // one receives its parents' chain and adds itself behind them. If A includes B
                    // and B names A, the chain in B is A, B, and A is found in it. outer is a
                    // copy, so modules named side by side do not count as nested.
                    if (outer.empty() || outer.back() != self)
                        outer.push_back(self);
                    const bool cycle = std::find(outer.begin(), outer.end(), key) != outer.end();
                    if (cycle || outer.size() >= kMaxDepth) {
                        std::vector<std::string> names;
                        for (const auto& p : outer)
                            names.push_back(p.filename().string());
                        names.push_back(key.filename().string());
                        const std::string msg = cycle
                                                    ? _("A module includes itself; the inclusion is left out: ") +
                                                          inkstave::join(names, " -> ")
                                                    : _("Modules are nested too deeply; the inclusion is left out: ") +
                                                          inkstave::join(names, " -> ");
                        if (ctx_.report)
                            ctx_.report(msg);
                        else
                            QS_LOG(log(), logging::WARNING) << msg;
                    } else if (!fs::is_regular_file(sub, ec)) {
                        const std::string msg = _("Module not found: ") + sub.string();
                        if (ctx_.report)
                            ctx_.report(msg);
                    } else {
                        // The inner module starts from the configuration's exclusions, not from
                        // what "inc" has changed here, and its own "inc" paragraphs do not reach
                        // back. It gets no change rules. A ModuleError from it ends the outer
                        // parse too.
                        Module inner(sub, ctx_);
                        inner.chain = outer;
                        inner.parse();
                        for (auto& c : inner.doc().getroot()->takeChildren())
                            if (!(c->tag == "book"))
                                items.push_back(std::move(c));
                    }
                }
                // After a cycle, a missing file or an empty name there are no items, and the
                // paragraph simply disappears.
                i += replaceWith(parent, i, std::move(items));
                continue;
            }
            walk(el);
            ++i;
        }
    };
    walk(*doc_->getroot());
    doc_->cvaddorned = false;
}

} // namespace qs
