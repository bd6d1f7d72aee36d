// The annotated grammar: USX described once as a RELAX NG grammar (XML
// syntax) whose annotations, in a namespace of their own, say how each piece
// of USX is spelled in USFM. UsfmGrammarParser walks the grammar from a named
// definition and drives a builder (validating/usfmparser.h) to make a parser
// that reads USFM and yields the USX tree; the grammar-driven writer
// (validating/usxparser.h) reads the same annotations the other way round.
// Extensions adds the markers of marker extension files to the grammar's
// style enumerations before it is compiled.
//
// Grammar documents are element trees whose tags and attribute names carry
// their namespace as "{uri}local" (readGrammar).
#pragma once

#include "inkstave/extension.h"
#include "inkstave/validating/usfmparser.h"
#include "inkstave/xmlutils.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkstave::validating {

inline constexpr const char* kRngNs = "http://relaxng.org/ns/structure/1.0";
inline constexpr const char* kUsfmNs = "http://quireset.invalid/parse/2023";

// "{uri}local" of a namespace and a local name.
std::string qname(std::string_view ns, std::string_view local);
// The local name and the namespace of "{uri}local" (the namespace empty for
// a plain name).
std::string_view localName(std::string_view name);
std::string_view nsOf(std::string_view name);
bool isRng(const ParentElement& el, std::string_view local = {});
bool isUsfm(const ParentElement& el, std::string_view local = {});

// A grammar that cannot be used as it stands.
class GrammarError : public Error {
public:
    using Error::Error;
};

// Reads an XML document with its namespaces resolved into "{uri}local"
// names. XmlError for malformed XML; GrammarError for a RELAX NG grammar
// whose definitions refer to each other in a loop with no element between
// (checkGrammarLoops).
ElementPtr readGrammar(std::string_view xml);
ElementPtr readGrammarFile(const std::filesystem::path& path);
// Refuses (GrammarError) a grammar in which a definition reaches itself
// through references alone: RELAX NG allows a loop only through an element,
// and the walks of the validator and the compiler would go round it for
// ever. The message names the loop.
void checkGrammarLoops(const ParentElement& doc);

class UsfmGrammarParser {
public:
    // Declares the aliases and terminals of the document at once.
    UsfmGrammarParser(const ParentElement& doc, GrammarBackend& backend, bool flattenre = true,
                      std::string hrefprefix = {});

    // The parser of a definition. std::out_of_range "{name} not in grammar"
    // when the document lacks it (or a definition it references).
    Parser* parseRef(const std::string& name, const std::set<std::string>& flattens = {}, bool flattenall = true);
    // The definition element of a name.
    const ParentElement& get_ref(const std::string& name) const;
    // ${name} references replaced by the variables' values without their
    // delimiters (a name that is no variable by itself).
    std::optional<std::string> expandvars(const std::optional<std::string>& s) const;
    // Sort key of a child among its siblings.
    static int getorder(const ParentElement& el);
    // Walks the children of el into the container; returns the container
    // current at the end (a group opened by usfm:many takes its place).
    Group* proc_children(const ParentElement& el, Group* container, bool skip = true, std::size_t start = 0,
                         const BuildArgs& kw = {});

    struct AttribElement {
        std::string tag;
        Attribs attrib;
        std::optional<std::string> def;
    };

    const ParentElement& doc;
    GrammarBackend& back;
    bool flattenre;
    std::string hrefprefix;
    std::map<std::string, AttribElement> aliases;
    std::map<std::string, std::string> vars;
    std::map<std::string, Group*> defines;
    std::set<std::string> flattens;
    bool flattenall = true;
    std::vector<std::string> groups;
    std::map<std::pair<std::string, std::string>, int> ids;
    int idcount = 1;
    std::vector<int> groupings;
    std::vector<Group*> elementlist;
    const ParentElement* start = nullptr;
    Group* curr = nullptr;

private:
    struct Ctx {
        bool skip;
        std::size_t index;
        const ParentElement* parent;
        BuildArgs kw;
    };
    // Compiles one element; nullptr stops the walk of its siblings.
    Group* handle(const ParentElement& el, Group* c, const Ctx& cx, bool& handled);
    Group* element(const ParentElement& el, Group* c);
    Group* attribute(const ParentElement& el, Group* c);
    Group* group(const ParentElement& el, Group* c, const Ctx& cx);
    Group* ref(const ParentElement* el, const std::string& name, Group* c, const Ctx& cx,
               const std::optional<std::string>& alt);
    Group* value(const ParentElement& el, Group* c);
    Group* data(const ParentElement& el, Group* c);
    Group* match(const ParentElement& el, Group* c, const Ctx& cx);
    Group* matchpair(const ParentElement& el, Group* c);
    void alias(const ParentElement& el);
    void terminal(const ParentElement& el);
    const ParentElement* expandAlias(const ParentElement& use);
    std::string expandOne(const std::string& s, int depth) const;

    std::map<std::string, const ParentElement*> defs_;
    std::vector<ElementPtr> expansions_;
};

// The compiled validating parser of a grammar document for a start
// definition ("Scripture" by default), made with a builder of its own
// unless one is given.
CompiledParser compileGrammar(const ParentElement& doc, const std::string& start = "Scripture",
                              UsfmParserBackend* backend = nullptr);

// A marker extension file read for the grammar: as for the marker tables,
// but each category value lower-cased.
class Extensions : public SFMFile {
public:
    explicit Extensions(const std::filesystem::path& path);
    static Extensions fromText(std::string_view content, const std::string& name = {});

    // Adds the markers of each category to the front of that category's
    // style enumeration in the grammar; true when anything was added.
    bool applyto(ParentElement& doc) const;

protected:
    Extensions() = default;
    std::pair<std::string, std::string> preproc(std::string key, std::string value) override;
};

} // namespace inkstave::validating
