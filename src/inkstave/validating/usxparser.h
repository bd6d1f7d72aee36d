// The grammar validator and the grammar-driven USFM writer. RelaxValidator
// walks a RELAX NG grammar (read by readGrammar) and a USX element tree side
// by side and says whether the tree fits or where it stopped fitting.
// USXConverter validates while it writes USFM: the annotations of the grammar
// say what to write before, for and after each piece of the tree, so the
// annotated grammar that reads USFM also writes it. Output follows the
// grammar's order, not the tree's.
//
// Two rules go beyond a plain walk, so that nothing is lost on the way:
// content or attributes (other than private ones, whose names begin with a
// blank, and namespace declarations) that an element's patterns leave
// unvisited make the element fail; and in an element whose content model
// allows text, white space between child elements is written.
#pragma once

#include "inkstave/xmlutils.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkstave {
class Regex;
}

namespace inkstave::validating {

class State;

// Why a tree does not fit: the element of the tree where it arose (null when
// none is known), the attribute when it was an attribute's value, and the
// message, made when asked for (a walk fails and recovers many times). The
// message needs the tree and the grammar until settle() has made it.
class Failure {
public:
    enum class Kind : unsigned char {
        Message,
        AtEnd,
        TextNode,
        BadName,
        AttributeNotFound,
        Choice,
        DataExpected,
        FaultyData,
        ValueExpected,
        FaultyValue,
        UndefinedRef,
        UnknownLocal,
        UnknownTag,
        UnexpectedTag,
        Unexpected,
        UnexpectedAttribute,
    };
    Failure() = default;
    explicit Failure(std::string message, const ParentElement* where = nullptr);
    Failure(Kind kind, const State& at, const ParentElement* pattern = nullptr);

    std::string message() const;
    // Makes the message now, so that the failure outlives tree and grammar.
    void settle();

    const ParentElement* where = nullptr;
    std::optional<std::string> attribute;

private:
    friend class RelaxValidator;
    long long order_ = -1; // how far into the tree the walk was
    int depth_ = 0;
    Kind kind_ = Kind::Message;
    std::string text_; // the message once made
    const ParentElement* pattern_ = nullptr;
    const ParentElement* parent_ = nullptr;
    const ParentElement* element_ = nullptr;
    const ParentElement* node_ = nullptr;
    const std::string* value_ = nullptr;
    const std::string* key_ = nullptr;
    int index_ = 0;
};

// The answer of one validation step: true, a Failure, or plain false.
class Answer {
public:
    static Answer yes() { return Answer(true); }
    static Answer no() { return Answer(false); }
    Answer(Failure f) : ok_(false), failure_(std::move(f)) {}
    explicit operator bool() const { return ok_; }
    const Failure* failure() const { return failure_ ? &*failure_ : nullptr; }

private:
    explicit Answer(bool ok) : ok_(ok) {}
    bool ok_;
    std::optional<Failure> failure_;
};

class USXConverter;

// The cursor over the content of one element, or over one attribute value.
// Position codes: 0 the parent's text, 2k+1 its child element k, 2k+2 the tail
// of child k; blank texts are no nodes.
class State {
public:
    const ParentElement* parent = nullptr; // null for an attribute value and for the outermost cursor
    int index = 0;
    const std::string* text = nullptr;   // the current node when it is a text
    const ParentElement* node = nullptr; // the current node when it is an element
    bool atend = false;
    std::vector<const std::string*> attributes; // the element's attributes already taken
    const std::string* key = nullptr;           // attribute-value cursor: the attribute's name
    const ParentElement* element = nullptr;     // the element whose content (or attribute) is walked
    std::string results;                        // output (the converter's cursors)
    USXConverter* context = nullptr;            // the converter, for its cursors
    bool mixed = false;                         // the content model allows text: blank text is written
    int depth = 0;

    bool istext() const { return index % 2 == 0; }
    // Finds the node at index, passing blank texts (written when mixed).
    void setcurr();
    bool advance();
    // A cursor of the same kind over the content of p.
    State copy(const ParentElement* p, int index) const;
    void push();
    void pop();
    void drop();
    void useattrib(const std::string& name) { attributes.push_back(&name); }
    void unuseattrib(const std::string& name);
    bool used(std::string_view name) const;
    // Takes in what a finished inner cursor produced.
    void update(State& inner);
    std::string str() const;

private:
    struct Saved {
        int index;
        const std::string* text;
        const ParentElement* node;
        bool atend;
        std::size_t nattributes;
        std::size_t nresults;
        std::size_t nmatchids;
    };
    std::vector<Saved> stack_;
};
// The converter's cursor is the same cursor with its context set.
using USXState = State;

class RelaxValidator {
public:
    // The grammar's root element (a RELAX NG grammar element).
    explicit RelaxValidator(const ParentElement& grammar);
    virtual ~RelaxValidator();

    // Validates the tree: true when it fits, else the failure (or false).
    Answer parse(const ParentElement& root);
    // After a failed parse: the cause. The failure that ends a walk names an
    // enclosing element ("Unexpected para"); the cause follows the chain of
    // why each element in it did not fit down to the first piece that did
    // not (a style, an attribute, a misplaced child).
    const std::optional<Failure>& cause() const { return cause_; }

    const ParentElement& grammar;
    const ParentElement* start = nullptr;
    std::map<std::string, std::vector<const ParentElement*>, std::less<>> defines;

protected:
    // What the walk keeps about one grammar element.
    struct Info {
        int op = 0;
        std::string name; // element, attribute: the name of a name child
        bool hasName = false;
        std::unique_ptr<std::vector<std::string>> values; // a choice of values only
        int mixed = -1;                                   // element: the content model allows text (-1 unknown)
        // usfm annotations
        std::optional<std::string> before, match, after, between;
        bool noout = false;
        bool outIfNeeded = false; // noout, unless what follows would run on into the span (closeout="needed")
        bool outCellSpan = false; // out="lastcolumn": a cell's span written as the last column it reaches
        const std::string* skip = nullptr;
        const std::string* matchid = nullptr;
        const std::string* matchref = nullptr;
        const ParentElement* expansion = nullptr; // alias use: the element it stands for
    };
    Info& info(const ParentElement& v);
    virtual State makeState() const;
    virtual Answer proc_child(const ParentElement& v, State& s);
    Answer rngOp(const ParentElement& v, Info& in, State& s, bool& known);
    Answer validate(const ParentElement& parentOfPatterns, State& s);
    Answer validateAll(const std::vector<const ParentElement*>& patterns, State& s);
    // A failure at the cursor, with how far into the tree it arose.
    Failure fail(Failure::Kind kind, const State& s, const ParentElement* pattern = nullptr);
    Failure keyed(Failure f, const State& s) const;
    // Records why an element whose name fitted did not fit after all.
    void explain(const ParentElement& el, const Failure& f);
    bool nameTest(const ParentElement& v, const std::string& name);
    std::unique_ptr<State> outer_; // the cursor of the running parse

private:
    Answer element(const ParentElement& v, Info& in, State& s);
    Answer attribute(const ParentElement& v, State& s);
    Answer choice(const ParentElement& v, Info& in, State& s);
    Answer repeat(const ParentElement& v, State& s, bool atLeastOne);
    Answer interleave(const ParentElement& v, State& s);
    Answer text(const ParentElement& v, State& s);
    Answer data(const ParentElement& v, State& s);
    Answer value(const ParentElement& v, State& s);
    Answer ref(const ParentElement& v, State& s);
    bool nameClass(const ParentElement& nc, const std::string& name);
    bool namesFit(const ParentElement& nc, const std::string& name);
    bool allowsText(const ParentElement& v, std::vector<const ParentElement*>& seen);
    long long orderKey(const State& s) const;
    void indexTree(const ParentElement& root);

    std::unordered_map<const ParentElement*, Info> info_;
    std::unordered_map<const ParentElement*, std::pair<int, int>> order_; // preorder index, last descendant's
    std::unordered_map<const ParentElement*, Failure> explained_;
    std::optional<Failure> cause_;
    std::map<const ParentElement*, std::unique_ptr<Regex>> patterns_;
};

class USXConverter : public RelaxValidator {
public:
    // outversion: the USFM version being written (a usfm:match whose skip
    // names it is not written); none when not given.
    explicit USXConverter(const ParentElement& grammar, std::optional<std::string> outversion = std::nullopt);

    // Validates and writes: true when the tree fits (output() holds the
    // USFM), else the failure (or false).
    Answer parse(const ParentElement& root);
    const std::string& output() const { return output_; }

    std::map<std::string, const ParentElement*, std::less<>> aliases;
    std::vector<std::pair<std::string, std::string>> matchids;
    std::optional<std::string> outversion;

protected:
    State makeState() const override;
    Answer proc_child(const ParentElement& v, State& s) override;

private:
    Answer usfm_match(const ParentElement& v, Info& in, State& s);
    Answer usfm_text(State& s);
    Answer usfm_matchpair(const ParentElement& v, Info& in, State& s);
    std::string popmatch(const std::string& id);
    std::string output_;
    std::vector<std::unique_ptr<ParentElement>> expansions_;
};

// Escapes a text taken from the tree for USFM: in attribute values a
// backslash goes before "\", "|", "~", double and single quotes; in other
// text before "\", "|" and "~", and "//" is written "\//".
std::string escapeAttribute(std::string_view s);
std::string escapeText(std::string_view s);

// The USFM of a USX tree written by the grammar-driven writer, or the
// failure (settled).
struct ConvertResult {
    bool ok = false;
    std::string usfm;
    std::optional<Failure> failure;
};
ConvertResult usxtousfm(const ParentElement& usx, const ParentElement& grammar,
                        std::optional<std::string> outversion = std::nullopt);

// Where an element of a tree lies, for messages: the book, chapter and verse
// reached ("GEN 1:3"), the source line and column when the tree was read
// from USFM, and the element itself.
std::string describePlace(const ParentElement& root, const ParentElement* el);

// Whether a tree fits a grammar; the failure that names the cause when not.
struct Validation {
    bool ok = false;
    std::optional<Failure> failure;
    std::string place; // describePlace of the failure's element
    // "place: message", or empty when the tree fits.
    std::string report() const;
};
Validation validateTree(const ParentElement& usx, const ParentElement& grammar);

// The command line of the writer: -g GRAMMAR [-o OUT] USXFILE.
int usxToUsfmMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace inkstave::validating
