#include "inkstave/validating/validating.h"

#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/utils.h"
#include "inkstave/versification.h"

#include <algorithm>

namespace inkstave::validating {

namespace fs = std::filesystem;

fs::path defaultGrammarFile()
{
    const fs::path dir = toolkitDataDir();
    fs::path p = dir / "usx.rng";
    std::error_code ec;
    if (fs::is_regular_file(p, ec))
        return p;
    return dir / ".." / ".." / ".." / "grammar" / "usx.rng";
}

namespace {

std::shared_ptr<const ValidatingGrammar> finish(ElementPtr doc, const std::vector<fs::path>& exts,
                                                const std::string& start, fs::path source)
{
    for (const auto& e : exts)
        Extensions(e).applyto(*doc);
    auto g = std::make_shared<ValidatingGrammar>();
    g->parser = compileGrammar(*doc, start);
    g->doc = std::move(doc);
    g->source = std::move(source);
    return g;
}

// Escapes the ordinary lexer resolves in text: a backslash before a
// character that starts no marker is dropped (\\, \| and \~ stay for the
// clean-up that follows).
void resolveEscapes(std::optional<std::string>& s)
{
    if (!s || s->find('\\') == std::string::npos)
        return;
    std::string r;
    r.reserve(s->size());
    for (std::size_t i = 0; i < s->size(); ++i) {
        const char c = (*s)[i];
        if (c == '\\' && i + 1 < s->size()) {
            const char n = (*s)[i + 1];
            if (n == '/' || n == '"') {
                r += n;
                ++i;
                continue;
            }
            if (n == '\\' || n == '|' || n == '~') {
                r += c;
                r += n;
                ++i;
                continue;
            }
        }
        r += c;
    }
    s = std::move(r);
}

// Every line end is a line feed, as the ordinary lexer reads it: CR LF and
// a lone CR alike (the line count stays the same), except a CR inside an
// attribute's quoted value, which that lexer keeps as it stands (after
// an unescaped bar, up to the backslash of the next marker; within the
// quotes a backslash escapes the next character).
std::string unifyLineEnds(std::string_view text)
{
    std::string r;
    if (text.find('\r') == std::string_view::npos) {
        r.assign(text);
        return r;
    }
    r.reserve(text.size());
    bool attributes = false, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (!quoted)
                attributes = false;
            r += c;
            if (i + 1 < text.size() && (quoted || text[i + 1] == '|'))
                r += text[++i]; // (an escaped quote or bar)
            continue;
        }
        if (c == '|' && !quoted)
            attributes = true;
        else if (c == '"' && attributes)
            quoted = !quoted;
        if (c != '\r' || quoted) {
            r += c;
            continue;
        }
        r += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return r;
}

bool isBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// What the ordinary parser makes otherwise: it keeps no blanks around the
// book line's text (to its line end) nor after a verse number, up to the
// verse's text; a paragraph's verse identifier (read from the \vid line
// before its marker) follows its style.
void tidy(ParentElement& root)
{
    root.iter([](ParentElement& e) {
        if (e.tag == "para" && !e.attrib.empty() && e.attrib[0].first == "vid") {
            std::string vid = e.attrib[0].second;
            e.attrib.erase("vid");
            e.set("vid", std::move(vid));
        }
        if (e.tag == "book" && e.text)
            e.text = std::string(trim(*e.text, " \t\r\n\f\v"));
        else if (e.tag == "verse" && e.tail) {
            std::size_t k = 0;
            while (k < e.tail->size() && isBlank((*e.tail)[k]))
                ++k;
            e.tail->erase(0, k);
        }
    });
}

} // namespace

std::shared_ptr<const ValidatingGrammar> loadGrammar(const std::optional<fs::path>& gramfile,
                                                     const std::vector<fs::path>& extensions, const std::string& start)
{
    const fs::path p = gramfile ? *gramfile : defaultGrammarFile();
    return finish(readGrammarFile(p), extensions, start, p);
}

std::shared_ptr<const ValidatingGrammar> loadGrammarText(std::string_view xml, const std::vector<fs::path>& extensions,
                                                         const std::string& start)
{
    return finish(readGrammar(xml), extensions, start, {});
}

ElementPtr readUsfm(std::string_view text, const ValidatingGrammar& grammar, double timeout,
                    const ElementFactory& factory)
{
    if (!grammar.parser.root)
        throw std::logic_error("the grammar has no compiled parser");
    const std::string unified = unifyLineEnds(text);
    text = unified;
    // A NUL byte is no character of a text (the ordinary reader names it
    // and leaves it out of what it calls faithful): refused with its place.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const std::string_view before = text.substr(0, nul);
        const std::size_t lineStart = before.rfind('\n');
        const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        const int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
        const int column = static_cast<int>(cpLength(before.substr(from))) + 1;
        throw NoParseError("A NUL character (U+0000) in the text", nul, line, column);
    }
    Value v = parseusfm(text, *grammar.parser.root, timeout);
    if (!v.isElement())
        throw NoParseError("The grammar's " + grammar.parser.start + " gives no single element but " +
                           (v.isNull() ? std::string("nothing") : v.repr().substr(0, 80)));
    ElementPtr root = v.element().asEt(factory, text);
    if (!root->attrib.has("version")) {
        Attribs a{{"version", "3.0"}};
        for (const auto& it : root->attrib)
            a.set(it.first, it.second);
        root->attrib = std::move(a);
    }
    root->iter([](ParentElement& e) {
        resolveEscapes(e.text);
        resolveEscapes(e.tail);
        // A reference marked generated is written as its text alone: one
        // the book marks would lose its marker.
        if (e.tag == "ref" && asciiLower(e.get("gen")) == "true")
            throw NoParseError("Attribute 'gen=\"" + e.get("gen") +
                                   "\"' of '\\ref' cannot be kept: the reference is in the book",
                               0, e.pos.l >= 0 ? e.pos.l + 1 : 0, e.pos.c + 1);
    });
    tidy(*root);
    return root;
}

} // namespace inkstave::validating

namespace inkstave {

// ---- the facade's validating path (members of USX) ------------------------------------------

std::unique_ptr<USX> USX::fromUsfmAlt(std::string text, const ReadOptions& opts)
{
    std::shared_ptr<const validating::ValidatingGrammar> g = opts.altgrammar;
    if (!g)
        g = validating::loadGrammar(opts.gramfile, opts.extfiles);
    ElementPtr root = validating::readUsfm(text, *g, opts.timeout, opts.elfactory);
    cleanup(*root);
    auto doc = std::make_unique<USX>(std::move(root), opts.grammar);
    doc->errors.reset(); // the validating path keeps no problem list: it fails instead
    doc->altgrammar = std::move(g);
    return doc;
}

std::optional<std::string> USX::outUsfmAlt(const ParentElement& grammarDoc, std::optional<std::string> outversion,
                                           validating::Failure* failure) const
{
    if (!xml)
        return std::nullopt;
    validating::ConvertResult r = validating::usxtousfm(*xml, grammarDoc, std::move(outversion));
    if (!r.ok) {
        if (failure && r.failure)
            *failure = *r.failure;
        return std::nullopt;
    }
    return std::move(r.usfm);
}

} // namespace inkstave
