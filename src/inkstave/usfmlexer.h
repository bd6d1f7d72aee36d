// The USFM lexer: cuts the text of one book into text runs, markers,
// attribute lists, default-attribute values and optional breaks, each with
// its source position, and counts the length of every line it passes.
#pragma once

#include "inkstave/xmlutils.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkstave {

using Version = std::vector<int>;
// Element-by-element comparison; a prefix counts as the smaller.
inline bool versionBelow(const Version& v, const Version& w)
{
    return std::lexicographical_compare(v.begin(), v.end(), w.begin(), w.end());
}

// The version in force before a \usfm line has said one, and of an
// unreadable one. Such a text is a 3.0 text (its root says so, and the 3.0
// writer writes it without a version line): its code-point escapes are
// read as 3.0 reads them, as markers, so that it reads back as written.
inline const Version kVersionUnstated{99};

// A version as the \usfm line gives it: the first run of digits and
// dot-separated digit groups ("3.1"; "3m.2" is 3); an unreadable one is
// taken as the newest.
Version parseVersion(std::string_view s);

// The marker token: the name without a leading "+" and a trailing "*".
// A subtype (the tagger) may change the name and fill attribs.
// Whether the reader reads s as an attribute's name: a letter (of any
// script) or "_", then letters, digits, "_", "-", "." and ":" (the names the
// grammar allows).
bool isUsfmAttribName(std::string_view s);

class Tag {
public:
    Tag(std::string_view text, int l, int c);
    // Makes this Tag the token of text at l, c (as the constructor does).
    void assign(std::string_view text, int l, int c);
    virtual ~Tag() = default;

    std::string name;
    bool isplus = false;
    bool isend = false;
    Pos pos;
    std::optional<Attribs> attribs;

    // "+name*" as flags say
    std::string str() const;
    std::string repr() const { return "Tag(" + str() + ")"; }
    const std::string& basestr() const { return name; }
    void setpos(Pos p) { pos = std::move(p); }
    bool operator==(std::string_view s) const { return name == s; }
};

// Makes marker tokens from the marker text as read (with "+" and "*"), line
// and column.
using Tagger = std::function<std::unique_ptr<Tag>(std::string_view text, int l, int c)>;
Tagger defaultTagger();

struct Token {
    enum Kind : unsigned char { Text, Marker, AttribList, AttribText, OptBreak };
    Kind kind = Text;
    std::string text;         // Text, AttribText
    Pos pos;                  // see the lexer for what each kind points at
    std::unique_ptr<Tag> tag; // Marker
    Attribs attribs;          // AttribList
};

// Text quoted in a problem message, cut to a readable length.
std::string excerpt(std::string_view s);

// What the lexer needs from its parser.
class LexerHost {
public:
    virtual ~LexerHost() = default;
    virtual const Version& version() const = 0;
    virtual void error(const std::string& msg, const Pos& pos) = 0;
    // Whether a vertical bar met after the text before (gathered since the
    // last token) starts an attribute list; when not, the bar is text.
    virtual bool barOpensAttribs(std::string_view before) const { return true; }
    // Whether the attribute list being read ends with its line (a
    // division's, which stands on the line of its marker).
    virtual bool attribsEndWithLine() const { return false; }
};

class Lexer {
public:
    // tagger: makes the marker tokens (none given: plain Tags).
    Lexer(std::string txt, LexerHost* host, bool strict = false, Tagger tagger = {});

    // Starts the scan again from the top.
    void reset();
    // The next token; false at the end of the text.
    bool next(Token& out);
    // Queues the rest of the current line as one text token; with
    // toMarker, only up to the first marker in it (an \\id line ends there).
    void readLine(bool toMarker = false);
    // Queues a marker token made by the tagger.
    void appendtag(std::string_view text);
    // One more than the column at which the scan in progress began.
    Pos currpos() const;

    const std::string& txt() const { return txt_; }
    // Per line end passed: code points from the start of that line through
    // its line end.
    std::vector<int> lengths;
    bool strict;

private:
    int col(std::size_t off) const; // code-point column of byte offset off in the current line
    void newline(std::size_t end);  // a line end ending at byte end
    bool lineEndAt(std::size_t i, std::size_t& len) const;
    std::size_t matchMarker(std::size_t i) const; // length of marker name at i
    bool codepointEscape(std::size_t i, std::string& out, std::size_t& len) const;
    bool readAttribs(std::size_t i, Token& tok, std::size_t& end);
    bool attribNameAt(std::size_t k) const; // an attribute name and "=" at k
    void setAttrib(Token& tok, std::string_view name, std::string value, std::size_t at, bool& tooMany);

    std::string txt_;
    LexerHost* host_;
    Tagger tagger_;
    std::size_t cindex_ = 0;
    int lindex_ = 0;
    std::size_t lpos_ = 0;
    mutable std::size_t colOff_ = 0; // column cache within the current line
    mutable int colVal_ = 0;
    // Tokens made ahead of time, handed out from nextsHead_ on (a short
    // queue; its storage is kept).
    std::vector<Token> nexts_;
    std::size_t nextsHead_ = 0;
    bool queued() const { return nextsHead_ < nexts_.size(); }
    // A marker token of the default tagger from text, reusing spare when
    // there is one.
    std::unique_ptr<Tag> makeTag(std::string_view text, int l, int c, std::unique_ptr<Tag>& spare);
    bool defaultTags_ = false; // no tagger given: plain Tags, reused
};

} // namespace inkstave
