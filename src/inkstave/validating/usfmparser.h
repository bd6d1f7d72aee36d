// The text layer of the validating USFM parser: a state over one input text
// with capture slots, the terminals String (a regular expression) and
// Reference (the text of an earlier capture), the result values Attribute
// and Element with their conversion into an element tree, and the builder
// that the grammar compiler (validating/usfmgrammar.h) drives to make a
// parser graph.
#pragma once

#include "inkstave/validating/rngparser.h"
#include "inkstave/xmlutils.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkstave {
class Regex;
}

namespace inkstave::validating {

// The global state of a parse over one text: the input and the capture
// slots. Each capture number has a stack of values with one bottom slot.
class TextState : public GlobalState {
public:
    explicit TextState(std::string text, double timeout = kNoTimeout);
    std::string_view input() const override { return str; }
    // A piece of the input.
    std::string_view operator()(std::size_t from, std::size_t to) const;

    void init(int n) override;
    void release(int n) override;
    // Replaces the top value; a sequence of texts is joined first. A value
    // that holds anything but text (an element, an attribute) is not kept:
    // the slots hold texts, and the slot keeps what it held.
    void capture(int n, const Value& v) override;
    // The top value; a slot never written reads as the empty text.
    const std::string& getcapture(int n);

    std::string str;
    std::vector<std::vector<std::string>> captures;

private:
    std::vector<std::string>& slots(int n);
};

// A group of the text layer: a sequence of one item stands for that item,
// the group's result function is applied and a capturing group stores its
// value.
class UsfmGroup : public Group {
public:
    using Group::Group;
    // The result function runs also when the group matched no value (the
    // builder's element groups).
    bool makesWhenEmpty = false;

protected:
    Value shape(std::vector<std::vector<Value>>&& collected, GlobalState& gs, std::size_t start) override;
};

// A regular-expression terminal, matched anchored at the position (look-
// behind sees the text before it). A retained string yields its first
// capture group, a dumped one nothing.
class String : public Parser {
public:
    explicit String(std::string expression, const ParserArgs& kw = {});
    ~String() override;

    std::vector<Parser*> merge(Parser* next, std::string_view mode) override;
    std::string shortForm() const override;
    std::string failMessage() const override;
    // Compiles the expression (done on first use otherwise); RegexError for
    // an expression that does not compile.
    void prepare();

    std::string re;
    bool keep = true;
    std::string name;

protected:
    Outcome attempt(GlobalState& gs, std::size_t pos) override;

private:
    std::unique_ptr<Regex> rx_;
};

// Matches the text last captured under a number.
class Reference : public Parser {
public:
    explicit Reference(int backref, const ParserArgs& kw = {});
    std::string shortForm() const override;
    std::string failMessage() const override;

    int backref;
    bool keep = true;

protected:
    Outcome attempt(GlobalState& gs, std::size_t pos) override;
};

// An attribute of a result element. Made from a sequence, its first item is
// the name and its second the value; override names the attribute whose
// value selects the actual name of a default attribute.
struct Attribute {
    Attribute(std::string name, Value value, std::optional<std::string> override = std::nullopt);
    std::string name;
    Value value;
    std::optional<std::string> override;
};

// A result element: children (texts and elements) and attributes in order.
class Element {
public:
    using PropMap = std::map<std::string, std::string>;
    Element(const Value& items, std::string name, std::shared_ptr<const PropMap> propmap = {},
            std::size_t offset = static_cast<std::size_t>(-1));

    // Adds one item: an attribute into the map (a default attribute under
    // the name its propmap gives), a sequence item by item, a text or an
    // element as a child.
    void add(const Value& item);
    const Value* attribute(std::string_view name) const;
    std::string str() const;

    // The element as a tree of ParentElements (or what the factory makes):
    // text before the first child element is the element's text, text after
    // a child element that child's tail. With the input text, elements get
    // their source positions.
    ElementPtr asEt(const ElementFactory& factory = {}, std::string_view source = {}) const;

    std::string name;
    std::vector<std::pair<std::string, Value>> attributes;
    std::vector<Value> children;
    // Enumeration value -> default attribute name: the making group's
    // propmap as it stood when the element was made (shared, never changed).
    std::shared_ptr<const PropMap> propmap;
    std::size_t offset; // where the element's match began in the input

private:
    ElementPtr asEt(const ElementFactory& factory, ParentElement* parent, const std::vector<std::size_t>* lines,
                    std::string_view source) const;
};

// Backslash pairs expanded: \\ one backslash, \n a line feed; any other
// backslash and character stay as they are.
std::string expandescape(std::string_view s);

// A compiled validating parser: the graph that owns the parsers and the
// parser of the start definition.
struct CompiledParser {
    std::shared_ptr<Graph> graph;
    Parser* root = nullptr;
    std::string start;
};

// Parses a USFM text with a compiled parser: the value of the parse (for a
// grammar whose start yields the document's root, one Element).
// NoParseError when the text does not fit, ParseTimeout past the deadline.
Value parseusfm(std::string_view text, Parser& parser, double timeout = kNoTimeout);

// Keywords the grammar compiler hands the builder; the toolkit's builder
// reads capture and inref, the others are for builders that want them.
struct BuildArgs {
    std::optional<int> capture;
    std::optional<std::string> inref;
    bool forced = false;
    bool stacked = false;
    int groupby = 0;
    bool dump = false;
    std::optional<std::string> alt;
    std::optional<std::string> href;
};

// What the grammar compiler needs of a builder.
class GrammarBackend {
public:
    virtual ~GrammarBackend() = default;
    virtual Graph& graph() = 0;

    virtual Group* attrib_start(const ParentElement* el, Group* context, const std::string& name,
                                const std::optional<std::string>& fallbackFrom) = 0;
    virtual Group* attrib_end(const ParentElement* el, Group* context) = 0;
    virtual Group* elem_start(const ParentElement* el, Group* context, const std::string& name) = 0;
    virtual Group* elem_end(const ParentElement* el, Group* context) = 0;
    // A new group of the mode ("&", "?", "|", "+", "*", "|+") appended to
    // the context when there is one.
    virtual Group* append(std::string_view mode, Group* context, const BuildArgs& kw = {}) = 0;
    virtual Group* append_group(int capture, Group* context, const BuildArgs& kw = {}) = 0;
    // Appends one terminal named by a literal, an expression or a terminal
    // name; returns the context.
    virtual Group* match(const std::string& name, Group* context, bool dump = false, const BuildArgs& kw = {}) = 0;
    virtual Group* backref(int capture, Group* context, bool dump = false, const BuildArgs& kw = {}) = 0;
    virtual void add_terminal(const std::string& name, const std::string& value, Group* context = nullptr) = 0;
    virtual Group* add_define(const std::string& name, const ParentElement* el, Group* context,
                              const BuildArgs& kw = {}) = 0;
    // The group of a definition appended to the context; std::out_of_range
    // for a definition never declared.
    virtual Group* ref(const std::string& name, Group* context, const BuildArgs& kw = {}) = 0;

    Group* append_seq(Group* c, const BuildArgs& kw = {}) { return append("&", c, kw); }
    Group* append_opt(Group* c, const BuildArgs& kw = {}) { return append("?", c, kw); }
    Group* append_or(Group* c, const BuildArgs& kw = {}) { return append("|", c, kw); }
    Group* append_plus(Group* c, const BuildArgs& kw = {}) { return append("+", c, kw); }
    Group* append_star(Group* c, const BuildArgs& kw = {}) { return append("*", c, kw); }
    Group* append_interleave(Group* c, const BuildArgs& kw = {}) { return append("|+", c, kw); }
    Group* terminal(const std::string& name, Group* context, const BuildArgs& kw = {})
    {
        return match(name, context, true, kw);
    }
};

// The toolkit's builder: makes the engine's objects in its graph.
class UsfmParserBackend : public GrammarBackend {
public:
    explicit UsfmParserBackend(std::shared_ptr<Graph> graph = std::make_shared<Graph>());
    Graph& graph() override { return *graph_; }
    std::shared_ptr<Graph> sharedGraph() const { return graph_; }

    Group* attrib_start(const ParentElement* el, Group* context, const std::string& name,
                        const std::optional<std::string>& fallbackFrom) override;
    Group* attrib_end(const ParentElement* el, Group* context) override;
    Group* elem_start(const ParentElement* el, Group* context, const std::string& name) override;
    Group* elem_end(const ParentElement* el, Group* context) override;
    Group* append(std::string_view mode, Group* context, const BuildArgs& kw = {}) override;
    Group* append_group(int capture, Group* context, const BuildArgs& kw = {}) override;
    Group* match(const std::string& name, Group* context, bool dump = false, const BuildArgs& kw = {}) override;
    Group* backref(int capture, Group* context, bool dump = false, const BuildArgs& kw = {}) override;
    void add_terminal(const std::string& name, const std::string& value, Group* context = nullptr) override;
    Group* add_define(const std::string& name, const ParentElement* el, Group* context,
                      const BuildArgs& kw = {}) override;
    Group* ref(const std::string& name, Group* context, const BuildArgs& kw = {}) override;

    std::vector<Group*> nodes;             // element and attribute groups open, innermost last
    std::map<std::string, Group*> defines; // definition name -> its group

private:
    ParserArgs args(Group* context) const;
    std::shared_ptr<Graph> graph_;
};

// Makes a terminal parser in a graph from the constructor keywords.
using TerminalMaker = std::function<Parser*(Graph&, const ParserArgs&)>;
// The process-wide table of named terminals (lower-case names): "ws", "text"
// and "word" built in, and every terminal any compiled grammar declared.
std::optional<TerminalMaker> namedTerminal(std::string_view name);
void setNamedTerminal(std::string_view name, TerminalMaker maker);

} // namespace inkstave::validating
