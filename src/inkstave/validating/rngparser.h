// The engine of the validating USFM parser: parser objects that try to match
// the input at a position and either give a value and a new position or
// fail, and the combinator Group (sequence, ordered choice, option,
// repetition, interleave). Parsing is recursive descent with ordered choice
// and no memo table: once a choice has taken an alternative, a later failure
// of a following sibling never sends the parse back into the other
// alternatives. The text layer (validating/usfmparser.h) supplies the input,
// the capture slots, the terminals and the shaping of results.
//
// A parser graph is built once (by the builder of usfmparser.h or by hand)
// and run by any number of parses one after the other, never by two at once:
// the interleave marks live on the shared child objects.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace inkstave::validating {

struct Attribute;
class Element;

// What an attempt yields: nothing, a text, an attribute, an element, or a
// sequence of values.
class Value {
public:
    enum class Kind : unsigned char { Null, Text, List, Attr, Elem };

    Value() = default;
    Value(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
    Value(const char* text) : kind_(Kind::Text), text_(text) {}
    explicit Value(std::vector<Value> items) : kind_(Kind::List), items_(std::move(items)) {}
    Value(std::shared_ptr<const Attribute> a);
    Value(std::shared_ptr<const Element> e);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isText() const { return kind_ == Kind::Text; }
    bool isList() const { return kind_ == Kind::List; }
    bool isAttribute() const { return kind_ == Kind::Attr; }
    bool isElement() const { return kind_ == Kind::Elem; }

    const std::string& text() const { return text_; }
    const std::vector<Value>& items() const { return items_; }
    std::vector<Value>& items() { return items_; }
    const Attribute& attribute() const;
    const Element& element() const;
    std::shared_ptr<const Element> elementPtr() const;

    // Every text in the value joined, depth first (attributes left out).
    std::string joinedText() const;
    // True when the value is a text or a sequence of texts only.
    bool allText() const;
    // A readable form for traces and tests.
    std::string repr() const;

private:
    Kind kind_ = Kind::Null;
    std::string text_;
    std::vector<Value> items_;
    std::shared_ptr<const void> obj_;
};

class Parser;
class Group;

// One failure of an attempt. The message is made only when it is asked for:
// a parse fails and recovers many times.
struct ParseFail {
    enum class Kind : unsigned char { Message, String, Backref, Interleave, Eof };
    Kind kind = Kind::Message;
    std::size_t pos = 0;
    const Parser* where = nullptr; // the terminal, or the interleave group
    const Parser* child = nullptr; // the interleave's child that matched twice
    std::string text;              // Kind::Message

    std::string message() const;
};

// A parse failure reported to the caller: the message with its line
// context, the byte offset and the line and column (from 1) where it arose.
class NoParseError : public std::runtime_error {
public:
    NoParseError(std::string msg, std::size_t pos = 0, int line = 0, int column = 0);
    const std::string& msg() const { return msg_; }
    std::size_t pos() const { return pos_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    std::string msg_;
    std::size_t pos_;
    int line_, column_;
};

// The deadline of a parse passed.
class ParseTimeout : public std::runtime_error {
public:
    ParseTimeout() : std::runtime_error("the validating parser ran out of time") {}
};

// In effect no limit.
inline constexpr double kNoTimeout = 10000000.0;
// Groups running inside one another at most (some hundred levels of spans
// in spans); a group deeper than that fails with "Nesting too deep".
inline constexpr std::size_t kMaxGroupDepth = 2000;

// Trace lines (debug level) of the engine ("rngparser") and the text layer
// ("sfmparser"); nothing is formatted while no sink is set.
using TraceSink = std::function<void(std::string_view logger, const std::string& line)>;
void setTraceSink(TraceSink sink);
bool tracing();
void trace(std::string_view logger, const std::string& line);

// The state of one parse: the input, the stacks that traces show, the most
// recent failure let through by a group, and the deadline.
class GlobalState {
public:
    explicit GlobalState(double timeout = kNoTimeout);
    virtual ~GlobalState() = default;

    // The whole input; the engine's own state has none ("Indexing not
    // implemented").
    virtual std::string_view input() const;
    std::size_t size() const { return input().size(); }

    // Capture slots; the engine keeps none.
    virtual void init(int /*n*/) {}
    virtual void release(int /*n*/) {}
    virtual void capture(int /*n*/, const Value& /*v*/) {}

    std::vector<std::string> defstack;  // definitions being run, innermost last (traces)
    std::vector<int> cstack;            // per running group: child attempts started (traces)
    ParseFail err;                      // the failure being passed up
    std::optional<ParseFail> lasterror; // the most recent failure any group let through

    // Throws ParseTimeout once the deadline has passed.
    void tick();

    // The input from pos to the end of its line (Algorithms of the context).
    std::string getcontext(std::size_t pos) const;
    // Line and column (from 1, columns in code points) of a byte offset.
    std::pair<int, int> lineColumn(std::size_t pos) const;
    // The report of a failure: message, ": " and the context of its place.
    NoParseError error(const ParseFail& f) const;

private:
    std::chrono::steady_clock::time_point deadline_;
    bool limited_ = false;
    unsigned ticks_ = 0;
};

// The outcome of an attempt: on success the value and the position after the
// match; on failure the state's err holds the failure.
struct Outcome {
    bool ok = false;
    Value value;
    std::size_t end = 0;
};

// Keywords of the parser constructors; those a parser does not use are
// accepted and ignored.
struct ParserArgs {
    Group* parent = nullptr;
    std::string to;
    std::optional<std::string> inref;
    bool dump = false;
    std::string name;
    std::string mode = "&";
    std::optional<int> capture;
    std::function<Value(Value, Group&, std::size_t)> result;
};

// Renders groups for traces; a group already being rendered (a recursive
// definition) is shown by name only.
struct PrintContext {
    int indent = 0;
    std::vector<const Parser*> open;
};

class Parser {
public:
    using Attempt = std::function<Outcome(GlobalState&, std::size_t)>;

    explicit Parser(const ParserArgs& kw = {});
    // A parser over an attempt function.
    Parser(Attempt fn, const ParserArgs& kw = {});
    virtual ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The wrapped attempt: trace line, deadline.
    Outcome run(GlobalState& gs, std::size_t pos, int index = -1);
    // A complete parse from start: the value, or NoParseError.
    Value parse(GlobalState& gs, std::size_t start = 0);

    // What takes the place of this parser and next when next is appended
    // after it in a group of the given mode.
    virtual std::vector<Parser*> merge(Parser* next, std::string_view mode);
    virtual bool empty() { return false; }
    // Short form in traces.
    virtual std::string shortForm() const { return {}; }
    virtual std::string asstr(PrintContext& pc) const;
    std::string str() const;
    // The message of a failure of this terminal.
    virtual std::string failMessage() const;

    std::map<std::string, std::string> properties;
    int index = 0;
    std::string to;
    std::optional<std::string> inref;
    bool mc = false; // interleave mark: consumed input in the current run

    // The trace switch, one for all parsers; on.
    static bool debug;

protected:
    virtual Outcome attempt(GlobalState& gs, std::size_t pos);

private:
    Attempt fn_;
};

// Succeeds with nothing, at its position.
class Skip : public Parser {
public:
    using Parser::Parser;

protected:
    Outcome attempt(GlobalState& gs, std::size_t pos) override;
};

class Group : public Parser {
public:
    enum class Mode : unsigned char { Seq, Choice, Opt, Star, Plus, Interleave };

    // Children are appended (with merging) in order; with a parent in kw the
    // group appends itself to it.
    explicit Group(std::vector<Parser*> children = {}, const ParserArgs& kw = {});

    void append(Parser* p);
    bool empty() override;
    std::string shortForm() const override;
    std::string asstr(PrintContext& pc) const override;

    std::vector<Parser*> children;
    std::string mode; // "&", "|", "?", "*", "+" or "|+"
    Mode kind = Mode::Seq;
    // Turns the shaped value into the group's result; also given the
    // position where the group's match began.
    std::function<Value(Value, Group&, std::size_t)> result;
    std::string name;
    std::optional<int> capture;
    std::map<std::string, std::string> propmap;

protected:
    Outcome attempt(GlobalState& gs, std::size_t pos) override;
    // The collected values (one list per pass with values) turned into the
    // group's value; start is where the group's match began.
    virtual Value shape(std::vector<std::vector<Value>>&& collected, GlobalState& gs, std::size_t start);

private:
    bool emptying_ = false;
};

Group::Mode parseMode(std::string_view mode);

// Owns every parser of a graph (graphs may be cyclic: a definition is one
// group appended wherever it is referenced, itself included).
class Graph {
public:
    template <class T, class... A> T* make(A&&... args)
    {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = p.get();
        nodes_.push_back(std::move(p));
        return raw;
    }
    std::size_t size() const { return nodes_.size(); }
    template <class F> void forEach(F&& f)
    {
        for (auto& n : nodes_)
            f(*n);
    }

private:
    std::vector<std::unique_ptr<Parser>> nodes_;
};

} // namespace inkstave::validating
