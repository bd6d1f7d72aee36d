/*
 * Finds the content streams that a document's pages draw with and hands each to a callback,
 * together with the resources its names are looked up in. Each page starts a queue with its
 * contents and annotation appearances; visiting an entry then adds the forms, patterns, soft masks
 * and Type 3 glyphs its resources name, until nothing new turns up. namesUsed complements this by
 * telling which names a stream really uses with an operator.
 */
#include "layout/detail/pdfwalk.h"

#include "layout/detail/contentrewrite.h"

#include <set>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace qs::pdfwalk {

namespace {

using QOH = QPDFObjectHandle;

// Takes a stream or a dictionary; anything else, or a subtype that is not a name, gives an empty
// string.
std::string subtypeOf(QOH o)
{
    QOH d = o.isStream() ? o.getDict() : o;
    QOH s = d.isDictionary() ? d.getKey("/Subtype") : QOH::newNull();
    return s.isName() ? s.getName() : "";
}

} // namespace

void eachDrawing(QPDF& pdf, const std::function<void(const Drawing&)>& visit)
{
    // Kept across pages: a form shared by several pages is visited once, under the page and label
    // where it was first met. It also ends the walk when forms refer to each other.
    std::set<QPDFObjGen> seen;
    int pageNo = 0;
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        ++pageNo;
        QOH page = ph.getObjectHandle();
        const std::string onPage = " on page " + std::to_string(pageNo);
        std::vector<Drawing> todo;
        // A stream without resources of its own gets those of the place that names it. Page
        // contents bypass this function, so contents shared by two pages are visited for both.
        auto add = [&](QOH stream, QOH resources, QOH owner, const std::string& what, bool smask = false) {
            if (!stream.isStream() || (stream.isIndirect() && !seen.insert(stream.getObjGen()).second))
                return;
            QOH own = stream.getDict().getKey("/Resources");
            todo.push_back(Drawing{pageNo, stream, own.isDictionary() ? own : resources, owner, what, smask});
        };
        QOH pageRes = page.getKey("/Resources");
        QOH contents = page.getKey("/Contents");
        if (contents.isStream())
            todo.push_back(Drawing{pageNo, contents, pageRes, page, "page " + std::to_string(pageNo), false});
        else if (contents.isArray())
            for (auto& c : contents.aitems())
                if (c.isStream())
                    todo.push_back(Drawing{pageNo, c, pageRes, page, "page " + std::to_string(pageNo), false});
        // Annotation appearances, each state of each.
        QOH annots = page.getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems()) {
                QOH ap = a.isDictionary() ? a.getKey("/AP") : QOH::newNull();
                if (!ap.isDictionary())
                    continue;
                // Each entry is either one stream or a dictionary of streams by state, such as on
                // and off for a check box.
                for (const char* which : {"/N", "/R", "/D"}) {
                    QOH look = ap.getKey(which);
                    if (look.isStream())
                        add(look, pageRes, look, "an annotation's appearance" + onPage);
                    else if (look.isDictionary())
                        for (const auto& state : look.getKeys())
                            add(look.getKey(state), pageRes, look.getKey(state), "an annotation's appearance" + onPage);
                }
            }
        // Begins anew on each page and saves searching a shared resource dictionary again; direct
        // dictionaries have no number to remember and are searched each time.
        std::set<QPDFObjGen> seenRes;
        for (std::size_t i = 0; i < todo.size(); ++i) {
            const Drawing d = todo[i];
            visit(d);
            QOH res = d.resources;
            if (!res.isDictionary() || (res.isIndirect() && !seenRes.insert(res.getObjGen()).second))
                continue;
            QOH xobjs = res.getKey("/XObject");
            if (xobjs.isDictionary())
                for (const auto& key : xobjs.getKeys()) {
                    QOH x = xobjs.getKey(key);
                    if (x.isStream() && subtypeOf(x) == "/Form")
                        add(x, res, x, "form " + key + onPage);
                }
            QOH patterns = res.getKey("/Pattern");
            if (patterns.isDictionary())
                for (const auto& key : patterns.getKeys()) {
                    QOH p = patterns.getKey(key);
                    // Tiling patterns are streams with drawing operators; shading patterns are
                    // plain dictionaries and are passed over.
                    if (p.isStream())
                        add(p, res, p, "pattern " + key + onPage);
                }
            QOH states = res.getKey("/ExtGState");
            if (states.isDictionary())
                for (const auto& key : states.getKeys()) {
                    QOH gs = states.getKey(key);
                    QOH sm = gs.isDictionary() ? gs.getKey("/SMask") : QOH::newNull();
                    // /SMask may also be the name /None, which has no group to draw.
                    if (sm.isDictionary())
                        add(sm.getKey("/G"), res, sm.getKey("/G"), "the soft mask of " + key + onPage, true);
                }
            QOH fonts = res.getKey("/Font");
            if (fonts.isDictionary())
                for (const auto& key : fonts.getKeys()) {
                    QOH font = fonts.getKey(key);
                    if (!font.isDictionary() || subtypeOf(font) != "/Type3")
                        continue;
                    // Glyphs look names up in the font's resources first, and in those of the
                    // stream using the font only when it has none.
                    QOH own = font.getKey("/Resources");
                    QOH procs = font.getKey("/CharProcs");
                    if (procs.isDictionary())
                        for (const auto& glyph : procs.getKeys())
                            add(procs.getKey(glyph), own.isDictionary() ? own : res, procs.getKey(glyph),
                                "glyph " + glyph + " of font " + key + onPage);
                }
        }
    }
}

// Names come in stream order, with repeats and the leading slash. Only the last operand counts:
// "/Im1 Do" gives "/Im1" for Do, while "/F1 12 Tf" gives nothing for Tf because it ends in a
// number.
std::vector<std::string> namesUsed(QOH stream, const std::string& op)
{
    std::vector<std::string> out;
    content::scanStream(stream, [&](const content::Operation& o) {
        if (o.op == op && !o.operands.empty() && o.operands.back().isName())
            out.push_back(o.operands.back().getName());
    });
    return out;
}

} // namespace qs::pdfwalk
