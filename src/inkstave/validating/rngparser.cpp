/*
 * Matches an input against a grammar built as a tree of parser objects and returns the matched
 * values as a tree. Parser::parse starts at the root with run, which calls attempt; a group's
 * attempt runs its children in turn and combines their values by its mode. A failure travels up as
 * an Outcome that is not ok, with the reason left in gs.err, so that groups can try something else
 * without exceptions. Parser::parse finally turns a failure, or input left over, into a
 * NoParseError with line and column. GlobalState carries what one parse shares: the last failures,
 * the deadline and the stacks that describe the current position in the grammar.
 */
#include "inkstave/validating/rngparser.h"

#include "inkstave/text.h"

#include <algorithm>
#include <mutex>

namespace inkstave::validating {

// ---- values ----------------------------------------------------------------

Value::Value(std::shared_ptr<const Attribute> a) : kind_(Kind::Attr), obj_(std::move(a)) {}
Value::Value(std::shared_ptr<const Element> e) : kind_(Kind::Elem), obj_(std::move(e)) {}

// The pointer is stored without its type, so the cast holds only for a value made from an
// Attribute. Callers must know the kind first; nothing is checked here.
const Attribute& Value::attribute() const
{
    return *static_cast<const Attribute*>(obj_.get());
}

const Element& Value::element() const
{
    return *static_cast<const Element*>(obj_.get());
}

// Unlike element(), this checks the kind and gives null for anything else. The pointer returned
// shares ownership, so the element may outlive this value.
std::shared_ptr<const Element> Value::elementPtr() const
{
    return kind_ == Kind::Elem ? std::static_pointer_cast<const Element>(obj_) : nullptr;
}

// Looks into nested lists at any depth. An empty list counts as text, while a null value, an
// attribute or an element does not.
bool Value::allText() const
{
    if (kind_ == Kind::Text)
        return true;
    if (kind_ != Kind::List)
        return false;
    for (const auto& i : items_)
        if (!i.allText())
            return false;
    return true;
}

// ---- traces ----------------------------------------------------------------

namespace {

// A static inside a function is constructed on first use, so tracing also works when called while
// other files' globals are still being initialised.
std::mutex& traceMutex()
{
    static std::mutex m;
    return m;
}
TraceSink& traceSinkRef()
{
    static TraceSink s;
    return s;
}
bool g_tracing = false;

// Shortens s to at most n bytes plus an ellipsis without splitting a UTF-8 character. When byte n
// is a continuation byte, the cut moves back to the start of that character: with n = 4, "abcéd"
// has the second byte of é at index 4, so k becomes 3 and the result is "abc…".
std::string cut(std::string_view s, std::size_t n)
{
    if (s.size() <= n)
        return std::string(s);
    std::size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
        --k;
    return std::string(s.substr(0, k)) + "…";
}

} // namespace

// An empty sink turns tracing off, since g_tracing follows whether the stored function can be
// called.
void setTraceSink(TraceSink sink)
{
    std::lock_guard<std::mutex> lock(traceMutex());
    traceSinkRef() = std::move(sink);
    g_tracing = static_cast<bool>(traceSinkRef());
}

bool tracing()
{
    return g_tracing;
}

void trace(std::string_view logger, const std::string& line)
{
    if (!g_tracing)
        return;
    // The sink runs with the lock held, which keeps lines from different threads apart. A sink
    // must therefore not call trace or setTraceSink itself, as the mutex is not recursive. The
    // sink is tested again because it may have been replaced since the check above.
    std::lock_guard<std::mutex> lock(traceMutex());
    if (traceSinkRef())
        traceSinkRef()(logger, line);
}

// ---- failures --------------------------------------------------------------

std::string ParseFail::message() const
{
    switch (kind) {
    case Kind::Message:
        return text;
    case Kind::Eof:
        return "<EOF>";
    case Kind::String:
    case Kind::Backref:
        // The terminal words its own failure (the text layer).
        return where ? where->failMessage() : text;
    case Kind::Interleave: {
        PrintContext a, b;
        return "Interleave multiply matched " + (child ? cut(child->asstr(a), 200) : std::string()) + " in " +
               (where ? cut(where->asstr(b), 200) : std::string());
    }
    }
    return text;
}

// The base class is initialised first, so it copies msg before msg_ takes it over. what() thus
// includes the place when line is positive, while msg_ keeps the bare wording.
NoParseError::NoParseError(std::string msg, std::size_t pos, int line, int column)
    : std::runtime_error(line > 0 ? msg + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")"
                                  : msg),
      msg_(std::move(msg)), pos_(pos), line_(line), column_(column)
{
}

// ---- global state ------------------------------------------------------------

GlobalState::GlobalState(double timeout)
{
    // A timeout of kNoTimeout or more sets no deadline, and tick then never reads the clock. A
    // negative timeout is treated as zero.
    if (timeout < kNoTimeout) {
        limited_ = true;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(std::max(0.0, timeout)));
    }
}

// The base state has no text. getcontext, lineColumn, error and the trace lines all read the input
// through this method, so a state used with them has to override it.
std::string_view GlobalState::input() const
{
    throw std::logic_error("Indexing not implemented");
}

void GlobalState::tick()
{
    // The clock is read on every 64th attempt: a clock read per attempt
    // would cost more than most attempts.
    if (limited_ && (++ticks_ & 63u) == 0 && std::chrono::steady_clock::now() > deadline_)
        throw ParseTimeout();
}

// Gives the rest of the line from pos. At position 0 of a text that begins with a line break, the
// plain search would stop at once and give nothing, so the text up to the second break is taken
// instead.
std::string GlobalState::getcontext(std::size_t pos) const
{
    std::string_view s = input();
    if (pos > s.size())
        pos = s.size();
    if (pos == 0 && !s.empty() && s[0] == '\n') {
        std::size_t second = s.find('\n', 1);
        return second == std::string_view::npos ? std::string() : std::string(s.substr(0, second));
    }
    std::size_t e = s.find('\n', pos);
    return std::string(s.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos));
}

// Both numbers count from 1, and a pos past the end is moved to the end. For "ab\ncd" and pos 4,
// the break at index 2 sets line to 2 and start to 3; one character lies before pos, so the column
// is 2.
std::pair<int, int> GlobalState::lineColumn(std::size_t pos) const
{
    std::string_view s = input();
    if (pos > s.size())
        pos = s.size();
    int line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < pos; ++i)
        if (s[i] == '\n') {
            ++line;
            start = i + 1;
        }
    return {line, static_cast<int>(cpLength(s.substr(start, pos - start))) + 1};
}

NoParseError GlobalState::error(const ParseFail& f) const
{
    // The place shown is the first thing that is not white space: a failed
    // marker is reported where the marker stands, not where the line before
    // it ends.
    std::string_view in = input();
    std::size_t p = std::min(f.pos, in.size());
    while (p < in.size() && (in[p] == ' ' || in[p] == '\t' || in[p] == '\r' || in[p] == '\n'))
        ++p;
    // Only white space was left, so there is nothing better to point at and the original position
    // is used.
    if (p == in.size())
        p = std::min(f.pos, in.size());
    auto [l, c] = lineColumn(p);
    return NoParseError(f.message() + ": " + cut(getcontext(p), 200), p, l, c);
}

// ---- parsers -----------------------------------------------------------------

bool Parser::debug = true;

// index is the depth in the grammar, one more than the parent's; the trace lines show it.
Parser::Parser(const ParserArgs& kw) : to(kw.to), inref(kw.inref)
{
    if (kw.parent)
        index = kw.parent->index + 1;
}

Parser::Parser(Attempt fn, const ParserArgs& kw) : Parser(kw)
{
    fn_ = std::move(fn);
}

Parser::~Parser() = default;

// Runs the function given at construction, if there is one. Whatever implements an attempt must
// set gs.err before returning a failed outcome, because groups and parse read the reason from
// there.
Outcome Parser::attempt(GlobalState& gs, std::size_t pos)
{
    if (fn_)
        return fn_(gs, pos);
    gs.err = ParseFail{ParseFail::Kind::Message, pos, this, nullptr, "no attempt function"};
    return {};
}

// Called on a group's last child when another is appended; the returned list replaces that child.
// The default keeps both, and an override that fuses them returns just the fused parser.
std::vector<Parser*> Parser::merge(Parser* next, std::string_view)
{
    return {this, next};
}

std::string Parser::failMessage() const
{
    return {};
}

std::string Parser::asstr(PrintContext&) const
{
    return shortForm();
}

std::string Parser::str() const
{
    PrintContext pc;
    return asstr(pc);
}

namespace {

// Builds one trace line: the result, the open definitions, the parser's place, the groups' child
// counters, its short form and name, then the span and up to ten characters of input. Decoding
// moves k by whole characters, so the excerpt never ends inside one, and line breaks are written
// as \n to keep the trace on one line.
std::string traceLine(const Parser& p, const GlobalState& gs, std::size_t start, int index, const Outcome& o)
{
    std::string s = o.ok ? "matching[" : "failing[";
    for (std::size_t i = 0; i < gs.defstack.size(); ++i)
        s += (i ? "," : "") + gs.defstack[i];
    s += "/" + p.to + ":" + std::to_string(p.index) + "." + (index >= 0 ? std::to_string(index) : std::string()) + "[";
    for (std::size_t i = 0; i < gs.cstack.size(); ++i)
        s += (i ? "," : "") + std::to_string(gs.cstack[i]);
    s += "]->" + p.shortForm() + "] ";
    const auto* g = dynamic_cast<const Group*>(&p);
    s += g && !g->name.empty() ? g->name : std::string("UNK");
    s += " at " + std::to_string(start) + "->" + (o.ok ? std::to_string(o.end) : std::string("?")) + " = \"";
    std::string_view in = gs.input();
    std::string_view ten = start < in.size() ? in.substr(start) : std::string_view{};
    std::size_t k = 0, n = 0;
    while (k < ten.size() && n < 10) {
        decodeUtf8(ten, k);
        ++n;
    }
    s += replaceAll(ten.substr(0, k), "\n", "\\n") + "\"...";
    return s;
}

} // namespace

Outcome Parser::run(GlobalState& gs, std::size_t pos, int idx)
{
    if (!debug) {
        if (pos >= gs.size()) {
            gs.err = ParseFail{ParseFail::Kind::Eof, pos, this, nullptr, {}};
            return {};
        }
        return attempt(gs, pos);
    }
    Outcome o = attempt(gs, pos);
    if (g_tracing)
        trace("rngparser", traceLine(*this, gs, pos, idx, o));
    gs.tick();
    return o;
}

Value Parser::parse(GlobalState& gs, std::size_t start)
{
    Outcome o = run(gs, start);
    if (!o.ok)
        throw gs.error(gs.err); // at the end of the input too: the failure says what was missing
    if (o.end < gs.size()) {
        // The grammar matched but stopped early. The failure last recorded by a group usually
        // tells why it could not go on, so it is preferred to the general message below.
        if (gs.lasterror)
            throw gs.error(*gs.lasterror);
        auto [l, c] = gs.lineColumn(o.end);
        throw NoParseError("Incomplete match: " + cut(gs.getcontext(o.end), 200), o.end, l, c);
    }
    return std::move(o.value);
}

// Succeeds without moving and with a null value, which a surrounding group leaves out of its
// values.
Outcome Skip::attempt(GlobalState&, std::size_t pos)
{
    return {true, Value(), pos};
}

// ---- groups --------------------------------------------------------------------

Group::Mode parseMode(std::string_view m)
{
    if (m == "|")
        return Group::Mode::Choice;
    if (m == "?")
        return Group::Mode::Opt;
    if (m == "*")
        return Group::Mode::Star;
    if (m == "+")
        return Group::Mode::Plus;
    if (m == "|+")
        return Group::Mode::Interleave;
    // Any other mode, the empty one included, means a plain sequence.
    return Group::Mode::Seq;
}

Group::Group(std::vector<Parser*> kids, const ParserArgs& kw)
    : Parser(kw), mode(kw.mode), kind(parseMode(kw.mode)), result(kw.result), name(kw.name + kw.mode),
      capture(kw.capture)
{
    // Children go through append so that neighbours can merge. The group joins its parent last,
    // when its own children are already in place.
    for (Parser* p : kids)
        append(p);
    if (kw.parent)
        kw.parent->append(this);
}

void Group::append(Parser* p)
{
    if (children.empty()) {
        children.push_back(p);
        return;
    }
    Parser* last = children.back();
    std::vector<Parser*> repl = last->merge(p, mode);
    children.pop_back();
    children.insert(children.end(), repl.begin(), repl.end());
}

// Prunes children that report themselves empty, depth first, and tells whether none is left. The
// parsers are only unlinked here, not destroyed.
bool Group::empty()
{
    if (emptying_) // a recursive definition: being emptied further up
        return false;
    emptying_ = true;
    children.erase(std::remove_if(children.begin(), children.end(), [](Parser* c) { return c->empty(); }),
                   children.end());
    emptying_ = false;
    return children.empty();
}

std::string Group::shortForm() const
{
    std::string s = "Group[" + name + "]";
    if (capture)
        s += "⇒" + std::to_string(*capture);
    return s;
}

std::string Group::asstr(PrintContext& pc) const
{
    // A group already being printed further up is a recursive definition; its name alone is
    // written, or the printing would never end.
    if (std::find(pc.open.begin(), pc.open.end(), this) != pc.open.end())
        return "…" + (inref ? *inref : name);
    std::string suffix;
    for (char c : mode)
        if (c != '|' && c != '&')
            suffix += c;
    if (capture)
        suffix += "⇒" + std::to_string(*capture);
    if (children.empty())
        return {};
    pc.open.push_back(this);
    std::string res;
    if (children.size() == 1) {
        res = children[0]->asstr(pc) + suffix;
    } else {
        pc.indent += 2;
        std::vector<std::string> parts;
        for (const Parser* c : children) {
            std::string s = c->asstr(pc);
            if (!s.empty())
                parts.push_back(std::move(s));
        }
        const int ind = pc.indent;
        pc.indent = std::max(0, pc.indent - 2);
        res = "( " + join(parts, kind == Mode::Choice ? "|" : " ") + "\n" + std::string(ind, ' ') + " )" + suffix;
    }
    pc.open.pop_back();
    return res;
}

// Each entry of collected holds the values of one pass. An optional group has at most one pass and
// gives that list directly; the other modes give a list of passes, so two passes over a and b
// become [[a, b], [a, b]]. With nothing collected the value is null.
Value Group::shape(std::vector<std::vector<Value>>&& collected, GlobalState&, std::size_t)
{
    if (collected.empty())
        return Value();
    if (kind == Mode::Opt)
        return Value(std::move(collected.front()));
    std::vector<Value> lists;
    lists.reserve(collected.size());
    for (auto& c : collected)
        lists.emplace_back(std::move(c));
    return Value(std::move(lists));
}

Outcome Group::attempt(GlobalState& gs, std::size_t P)
{
    // Input nested without end (spans in spans ...) must not run the stack
    // out: past this depth a group fails like any other.
    if (gs.cstack.size() >= kMaxGroupDepth) {
        gs.err = ParseFail{ParseFail::Kind::Message, P, this, nullptr, "Nesting too deep"};
        return {};
    }
    const bool choiceLike = kind == Mode::Choice || kind == Mode::Interleave;
    const bool repeats = kind == Mode::Star || kind == Mode::Plus || kind == Mode::Interleave;
    // The marks of children already matched live in the parsers, not in gs, so those left by an
    // earlier attempt must be cleared.
    if (kind == Mode::Interleave)
        for (Parser* c : children)
            c->mc = false;
    // Every return from here on must release the capture and pop the counter pushed below.
    if (capture)
        gs.init(*capture);
    gs.cstack.push_back(0);

    std::vector<std::vector<Value>> collected;
    std::size_t pos = P;
    bool anySucceeded = false;
    bool firstPass = true;
    const std::size_t n = children.size();
    while (true) {
        std::size_t C = pos;
        std::vector<Value> values;
        bool hit = false;
        bool cutShort = false; // the pass ended at a failing child (absorbed)
        for (std::size_t i = 0; i < n; ++i) {
            Parser* child = children[i];
            if (child->inref)
                gs.defstack.push_back(*child->inref);
            ++gs.cstack.back();
            Outcome o;
            // The child may throw, for instance when tick finds the deadline passed; its
            // definition name is then taken off before the exception goes on.
            try {
                o = child->run(gs, C, static_cast<int>(i));
            } catch (...) {
                if (child->inref)
                    gs.defstack.pop_back();
                throw;
            }
            if (child->inref)
                gs.defstack.pop_back();
            if (!o.ok) {
                // A choice fails only when its last alternative does. An interleave that has
                // already matched something instead ends its pass without a hit.
                if (choiceLike && (i + 1 < n || anySucceeded))
                    continue;
                // These modes absorb the failure: nothing is required of an optional or starred
                // group, and a plus group needs only its first pass.
                if (kind == Mode::Opt || kind == Mode::Star || (kind == Mode::Plus && !firstPass)) {
                    cutShort = true;
                    break;
                }
                gs.cstack.pop_back();
                // Kept apart from gs.err, which later attempts overwrite, so that parse can still
                // explain leftover input after an enclosing group has succeeded.
                gs.lasterror = gs.err;
                if (capture)
                    gs.release(*capture);
                return {};
            }
            if (kind == Mode::Interleave) {
                const bool moved = o.end != C;
                // Each child of an interleave may consume input once, in any order; a second match
                // that moves fails the whole group.
                if (moved && child->mc) {
                    if (capture)
                        gs.release(*capture);
                    gs.cstack.pop_back();
                    gs.err = ParseFail{ParseFail::Kind::Interleave, P, this, child, {}};
                    return {};
                }
                if (!moved)
                    continue; // a success that consumes nothing does not count
                child->mc = true;
            }
            anySucceeded = true;
            hit = true;
            C = o.end;
            if (!o.value.isNull())
                values.push_back(std::move(o.value));
            // The first alternative that fits wins, even if a later one would match more, so the
            // order of children matters. An interleave then starts its next pass from the first
            // child again.
            if (choiceLike)
                break;
        }
        firstPass = false;
        if (!hit && !cutShort)
            break; // every child tried without a hit
        const bool progressed = C != pos;
        pos = C;
        // The pass failed at its first child, so the repetition is over. A starred "a" on "aab"
        // moves to 1, then to 2, fails at "b" and ends here with two passes collected and the end
        // at 2.
        if (cutShort && !hit)
            break;
        if (!values.empty())
            collected.push_back(std::move(values));
        if (!repeats)
            break;
        // A repetition whose pass fitted without moving would fit again and
        // again: it ends here.
        if (!progressed)
            break;
    }
    if (capture)
        gs.release(*capture);
    gs.cstack.pop_back();
    Value v = shape(std::move(collected), gs, P);
    return {true, std::move(v), pos};
}

} // namespace inkstave::validating
