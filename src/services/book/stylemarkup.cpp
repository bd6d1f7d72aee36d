/*
 * Builds the parsing grammar from style sheets and carries a marker's stretch through reading and
 * writing. On reading, QSXTag splits "p^95" into the marker and a stretch attribute of "0.95"; on
 * writing, QSXEmitter turns the attribute back into "^95". The two factories hand these classes to
 * the toolkit's parser and writer, and both directions must agree on the percentage form.
 */
#include "services/book/stylemarkup.h"

#include "inkstave/text.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/usxmodel.h"
#include "services/book/books.h"
#include "services/files/textfile.h"
#include "services/utils.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace qs {

using inkstave::Grammar;

inkstave::Grammar createGrammar(Sheets& sheets)
{
    inkstave::Grammar g;
    for (const auto& m : sheets.records.keys()) {
        if (!g.category(m))
            if (auto cls = sheets.mrktype(m))
                g.marker_categories[m] = *cls;
        const StyRecord* rec = sheets.find(m);
        const std::string* attrs = rec ? rec->find("attributes") : nullptr;
        // Only the first listed attribute can become the default, with its "?" marks removed: "?x
        // y" gives "x". A word of nothing but "?" adds none.
        if (attrs && !g.defaultAttrib(m)) {
            auto words = inkstave::splitWs(*attrs);
            if (!words.empty()) {
                std::string first = inkstave::replaceAll(words.front(), "?", "");
                if (!first.empty())
                    g.attribmap[m] = first;
            }
        }
    }
    // Runs last and overwrites, so a TeX command is "standalone" even if a sheet gave it another
    // class.
    for (const auto& c : texcmds())
        g.marker_categories[c] = "standalone";
    return g;
}

namespace {

// The marker text and its stretch percentage, when the text is a run of
// non-blank characters, "^" and digits.
std::optional<std::pair<std::string_view, std::string_view>> splitStretch(std::string_view text)
{
    static const inkstave::Regex re(R"((\S+)\^(\d+))");
    auto m = re.fullmatch(text);
    if (!m)
        return std::nullopt;
    return std::make_pair(m->group(1), m->group(2));
}

} // namespace

QSXTag::QSXTag(std::string_view text, int l, int c) : Tag(text, l, c)
{
    auto parts = splitStretch(text);
    if (!parts)
        return;
    // The base has already read the whole text, suffix included; the part before "^" is read again
    // so that name and the plus and end flags describe the bare marker.
    Tag plain(parts->first, l, c);
    name = plain.name;
    isplus = plain.isplus;
    isend = plain.isend;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", asfloat(parts->second, 0.0) / 100.0);
    attribs = inkstave::Attribs{{"stretch", buf}};
}

inkstave::Tagger qsxTagger()
{
    return [](std::string_view text, int l, int c) -> std::unique_ptr<inkstave::Tag> {
        return std::make_unique<QSXTag>(text, l, c);
    };
}

void QSXEmitter::tag(const inkstave::ParentElement& el, std::string_view sep)
{
    const std::string* st = el.style();
    if (!st || st->empty())
        return;
    // A nested span's marker has its "+", a spanning cell's names its last
    // column (\tc2-3); the stretch follows the whole marker name, as the tag
    // reads it.
    std::string s = std::string(inkstave::nestingMark(el)) + *st + inkstave::cellSpanSuffix(el);
    if (const std::string* stretch = el.attrib.find("stretch")) {
        // NaN as the fallback tells an unreadable stretch, which is left out, from a real 0.
        // Rounding matters: 0.29 * 100.0 falls just below 29 and would be cut to 28.
        double v = asfloat(*stretch, std::nan(""));
        if (!std::isnan(v))
            s += "^" + std::to_string(std::lround(v * 100.0));
    }
    (*this)("\\" + s + std::string(sep));
}

inkstave::EmitterFactory qsxEmitterFactory()
{
    return [](std::string& out, const std::string& escapes) -> std::unique_ptr<inkstave::Emitter> {
        return std::make_unique<QSXEmitter>(out, escapes);
    };
}

std::shared_ptr<inkstave::Grammar> sheetsGrammar(Sheets* sheet)
{
    if (sheet)
        return std::make_shared<inkstave::Grammar>(createGrammar(*sheet));
    Sheets none;
    return std::make_shared<inkstave::Grammar>(createGrammar(none));
}

} // namespace qs
