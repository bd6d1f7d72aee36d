// The forgiving USFM parser: turns the text of one book into a USX element
// tree and a list of the problems it met. A strict parser stops at the first
// problem with UsfmError.
#pragma once

#include "inkstave/error.h"
#include "inkstave/grammar.h"
#include "inkstave/usfmlexer.h"
#include "inkstave/xmlutils.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkstave {

// One problem met while reading: message, source position (line and column
// from 0; -1 when unknown) and the reference reached, "BOOK C:V".
struct Problem {
    std::string message;
    Pos pos;
    std::string ref;
    // The reference as far as it was known ("GEN 1:5", "GEN 1", "GEN"),
    // empty before the book line: for messages.
    std::string place() const;
};

// Raised by a strict parser: "{ref}: {message} at line {l+1}, char {c+1}".
class UsfmError : public Error {
public:
    using Error::Error;
};

struct ParserOptions {
    ElementFactory factory;           // default: ParentElement
    std::shared_ptr<Grammar> grammar; // default: a new Grammar
    bool strict = false;
    Version version{99};
    Tagger tagger; // default: Tag
    // Called between tokens once the root holds many children, with the
    // number of its first children that the parse will not touch again
    // (at least one): it may take them out of the root (the reader then
    // keeps only the text in progress, so a caller can write a long book
    // as it is read).
    std::function<void(ParentElement& root, std::size_t settled)> settled;
};

class USFMParser : public LexerHost {
public:
    explicit USFMParser(std::string txt, ParserOptions opts = {});
    ~USFMParser() override;

    // The root (usx) element; errors holds the problems.
    ElementPtr parse();

    const Version& version() const override { return version_; }
    void error(const std::string& msg, const Pos& pos) override;
    // A bar starts an attribute list right after a marker, and in the
    // content of an element that carries its attributes after it (a
    // character span, figure, reference, milestone, division title or an
    // unknown marker's text); elsewhere (verse text, a paragraph, a note's
    // own text, a cell) it is text.
    bool barOpensAttribs(std::string_view before) const override;
    // A division's attributes end with its line.
    bool attribsEndWithLine() const override;
    // "BOOK C:V" as far as read.
    std::string cvref() const;

    std::shared_ptr<Grammar> grammar;
    ElementFactory factory;
    Lexer lexer;
    bool strict;
    std::vector<Problem> errors;
    std::string bookId, chapter, verse; // the last book code, chapter and verse read

    struct Node;

private:
    // Parse loop helpers
    // How a marker is handled, found once per marker name: its category,
    // its own rule (or none), what its category's handler does.
    struct Dispatch {
        const std::string* cat = nullptr;
        int own = 0;
        int kind = 0;
        unsigned catBit = 0;
        unsigned nameCat = 0; // the closing bits of the category of the name as written
    };
    const Dispatch* curDispatch_ = nullptr; // of the marker being handled
    const Dispatch& dispatchOf(const Tag& tag);
    void dispatchMarker(Token& tok);
    bool markerHandler(const Dispatch& d, Tag& tag);
    bool categoryHandler(int kind, unsigned cat, Tag& tag);
    void unknownHandler(Tag& tag);
    void standalone(Tag& tag);

    Node* newNode(int kind, const std::string& name, const Tag* tag, bool hasMarker);
    // Opens a node's element: style (unless nostyle), token attributes, made by
    // the factory and placed by the top of the stack.
    Node* openNode(int kind, std::string_view elname, const Tag* tag, const std::string* styleText, bool nostyle,
                   const Pos& pos);
    Node* addNode(Node* n);
    Node* top() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The chapter or verse node (of the marker name, when given) on top of
    // the stack, seen through the attribute markers and \vid open on it;
    // null when something else is open above it.
    Node* numberBefore(std::string_view name = {}) const;
    Node* removeTag(std::string_view name, bool absentok = false);
    // Closes open nodes down to one whose category is among the bits of cats
    // (see usfmparser.cpp), or to a boundary: the root, a division, or an
    // element whose name is among bounds.
    Node* removeType(unsigned cats, unsigned bounds);
    Node* closeParagraphs();
    // The outermost sidebar still open, or null.
    Node* openSidebar() const;
    // Whether closing by the note-span category cat stops inside a note or
    // at an open span of that category (not at the root or a division).
    bool noteSpanReach(unsigned cat) const;
    void removeParser(Node* n);
    Node* attribNode(Tag& tag, const std::vector<std::string>& allowedAfter);

    // Node operations
    void appendText(Node* n, Token& tok);
    // appendText by the kind of node.
    void appendBookText(Node* n, Token& tok);
    void appendNumberText(Node* n, Token& tok);
    void appendNoteText(Node* n, Token& tok);
    void appendPeriphText(Node* n, Token& tok);
    void appendMilestoneText(Node* n, Token& tok);
    void appendAttribText(Node* n, Token& tok);
    void appendVidText(Node* n, Token& tok);
    void baseAppendText(Node* n, std::string text, Pos pos);
    void reportAttribsBefore32(const ParentElement& target, const Pos& pos);
    void addAttribs(Node* n, Token& tok);
    void addDefault(Node* n, Token& tok);
    void appendBreak(Node* n, Token& tok);
    ParentElement* place(Node* n, ElementPtr el);
    ParentElement* appendTo(ParentElement* p, ElementPtr el);
    void close(Node* n);
    void clearAttribNodes(Node* n);
    void addToNode(ParentElement* el, bool tailSlot, std::string text, Pos pos, bool lstrip);
    void markText();

    // Open-node records no longer reachable from the stack go back to free_
    // (checked between tokens), so a long book needs only as many records as
    // it has markers open at once.
    void recycleNodes();
    // Hands the settled first children of the root to the caller's hook.
    void offerSettled();
    std::function<void(ParentElement&, std::size_t)> settledHook_;
    std::vector<Node*> free_;
    std::size_t nextRecycle_ = 0;
    std::size_t nextOffer_ = 0;

    Version version_;
    static constexpr std::size_t kChunk = 256;
    std::vector<std::unique_ptr<Node[]>> nodes_; // arena of open-node records
    std::size_t nodeUsed_ = 0;
    std::vector<Node*> spare_;
    std::vector<Node*> stack_;
    Node* current_ = nullptr;
    std::unordered_map<std::string, Dispatch, StrHash, std::equal_to<>> dispatch_;
    // The closing category bits of a style, found once per style.
    unsigned styleCat(const std::string& style);
    std::unordered_map<std::string, unsigned, StrHash, std::equal_to<>> styleCats_;
    bool bookSeen_ = false;    // an \id line has been read
    bool afterMarker_ = false; // the last token was an opening marker
    Attribs pendingVid_;       // ref and h of a \vid waiting for its paragraph
    ParentElement* rootEl_ = nullptr;
    // A milestone that opens no node (an unknown or standalone marker): the
    // attribute lists right after it and a bare "\*" closing it are its own.
    ParentElement* loneMs_ = nullptr;
    std::optional<std::pair<std::string, Pos>> heldBlank_; // white space after it, until we know
    bool takeLoneMs(Token& tok);
    // The last unknown marker's milestone: attributes that follow its text
    // (an unknown character marker's) are its own while it is the last child
    // of the element receiving them.
    ParentElement* unknownMs_ = nullptr;
    ParentElement* unknownBefore(Node* n) const;
    void releaseBlank();
    // The milestones of unknown markers that a closing marker of their name
    // may still turn into a span (\zcloth camel hair\zcloth*): children of
    // open elements, in the order made; those of an element leave when it
    // closes, and only the last few are kept, which bounds the nesting
    // the turning can make.
    std::vector<ParentElement*> unknownOpen_;
    // Turns the milestone of an unknown marker closed by "\name*" into a
    // span holding what followed it; false when none is open.
    bool closeUnknownSpan(const Tag& tag);
    // The attribute a bare value sets on a marker without a default
    // attribute ("_unknown_"), reported for a marker the grammar knows.
    std::string noDefaultAttrib(const ParentElement& el, const std::string& marker, const Token& tok);
    void spanFromMilestone(ParentElement* ms);
    // A plain character marker ends an open span of the note (only a "+"
    // marker nests in one).
    void endNoteSpan(const Tag& tag);
    // A table cell outside a row begins one (and a table), reported.
    void rowForCell(const Tag& tag);
    // Invalid UTF-8 met before parsing: reported with the reference reached
    // when the parse passes its place.
    std::optional<Pos> badUtf8_;
};

} // namespace inkstave
