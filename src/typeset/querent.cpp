// Translated checking questions as notes at their verses.
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/book/usfm.h"
#include "services/files/projectxml.h"
#include "typeset/xrefs.h"

namespace fs = std::filesystem;
using inkstave::Ref;
using inkstave::RefItem;

namespace qs {

// Adds one \ef note to triggers for each question that has text in opts.lang, placed at the
// question's verse. A book without a question file adds nothing and reports nothing.
void querent(TriggerMap& triggers, const std::string& bk, const fs::path& prjdir, const QuerentOptions& opts, Usfm* doc)
{
    const fs::path file =
        prjdir / "pluginData" / "Querent" / "Querent" / ("Translated Checking Questions for " + bk + ".xml");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return;
    auto root = parseXmlFile(file);
    if (doc)
        doc->addorncv();
    static const std::string xmllang = "{http://www.w3.org/XML/1998/namespace}lang";
    int n = 0;
    std::vector<const XmlNode*> qs;
    // Handled apart from the descendants, so that a file whose root is itself a question still
    // yields it.
    if (root->name == "Question")
        qs.push_back(root.get());
    for (const XmlNode* q : root->descendants("Question"))
        qs.push_back(q);
    for (const XmlNode* q : qs) {
        if (q->attr("overview") == "true" && !opts.overview)
            continue;
        // A missing or non-numeric attribute becomes 0, which for endVerse means that the question
        // has no separate end.
        auto num = [&](const char* a) { return inkstave::leadingInt(inkstave::trim(q->attr(a)), 0); };
        const int chap = num("startChapter"), sv = num("startVerse"), ev = num("endVerse");
        RefItem ref = Ref(bk, chap, sv);
        if (ev != 0 && ev != sv)
            ref = inkstave::RefRange::make(Ref(bk, chap, sv), Ref(bk, chap, ev));
        // With a document, its own verse bridges decide the place and the question's end verse is
        // dropped: a question on verses 3 to 5 goes to the bridge found for verse 3, or else to
        // verse 3 alone.
        if (doc) {
            auto b = doc->bridges.find(Ref(bk, chap, sv));
            ref = b != doc->bridges.end() ? RefItem(b->second) : RefItem(Ref(bk, chap, sv));
        }
        std::string text;
        bool found = false;
        for (const auto& c : q->children) {
            if (c->name != "Q")
                continue;
            for (const auto& s : c->children)
                if (s->name == "StringAlt" && s->attr(xmllang) == opts.lang) {
                    text = std::string(inkstave::trim(s->text));
                    // Set even when the trimmed text is empty, so the first alternative in the
                    // language settles the matter: an empty one drops the question instead of
                    // trying a later Q.
                    found = true;
                    break;
                }
            if (found)
                break;
        }
        if (!found || text.empty())
            continue;
        // Counted only after the skips above, so the printed numbers run without gaps through the
        // whole book.
        ++n;
        inkstave::RefStrOptions so;
        auto env = std::make_shared<inkstave::Environment>();
        env->nobook = true;
        so.env = env;
        std::string r = inkstave::itemStr(ref, so);
        // Swaps the right-to-left mark before a hyphen for a left-to-right mark, which changes how
        // the range is ordered in right-to-left text.
        if (opts.rtl)
            r = inkstave::replaceAll(r, "\u200F-", "\u200E-");
        std::string origin;
        // With n at 2 and r as "3:4", the three forms are "2. (3:4) ", "2. " and "3:4 "; with both
        // options off, the note has no \fr part.
        if (opts.numbered && opts.showRefs)
            origin = "\\fr " + std::to_string(n) + ". (" + r + ") ";
        else if (opts.numbered)
            origin = "\\fr " + std::to_string(n) + ". ";
        else if (opts.showRefs)
            origin = "\\fr " + r + " ";
        triggers.add(ref, "\\ef - " + origin + "\\ft " + text + "\\ef*");
    }
}

} // namespace qs
