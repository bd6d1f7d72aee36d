/*
 * Walks an XML tree against RELAX NG patterns with a backtracking cursor and, in the converter
 * subclass, writes USFM as it goes, so one pass both validates and converts. State is the cursor:
 * it stands on a text or a child element and gathers output, and push() with pop() or drop()
 * brackets a trial. Each pattern's decoded form is cached by its address. A failing pattern yields
 * a Failure that points into the trees, and the furthest one per element is kept, so that parse()
 * can trace a vague outer failure to its cause. The entry points settle that failure into plain
 * text before they return it.
 */
#include "inkstave/validating/usxparser.h"

#include "inkstave/grammar.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/utils.h"
#include "inkstave/validating/usfmgrammar.h"

#include <algorithm>
#include <ostream>
#include <unordered_set>

namespace inkstave::validating {

namespace {

// An empty string counts as blank too, since nothing is found in it.
bool blank(const std::string& s)
{
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The limit counts bytes, not characters.
std::string cut(std::string_view s, std::size_t n = 60)
{
    if (s.size() <= n)
        return std::string(s);
    std::size_t k = n;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a
    // character's first byte: if byte 60 is the second byte of a letter, 59 bytes are kept.
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
        --k;
    return std::string(s.substr(0, k)) + "…";
}

// Takes the result of an attribute lookup, so a null pointer means the attribute is absent and
// reads as false. "TRUE" and "1" are true, "yes" is not.
bool truthyCI(const std::string* v)
{
    if (!v)
        return false;
    const std::string l = asciiLower(*v);
    return l == "true" || l == "1";
}

// Pattern kinds, worked out once per pattern in info() so that matching switches on a number
// instead of comparing tag names at each step.
enum Op : int {
    OpUnknown = 0,
    OpElement,
    OpAttribute,
    OpName,
    OpEmpty,
    OpGroup,
    OpChoice,
    OpOptional,
    OpZeroOrMore,
    OpOneOrMore,
    OpInterleave,
    OpText,
    OpData,
    OpValue,
    OpRef,
    OpUsfm, // an annotation element (resolved by the converter)
    OpForeign,
};

// The three name classes share one code because element() and attribute() have tested the name
// before the pattern's children run. A tag outside the table gives OpUnknown, which rngOp()
// reports as not known.
int rngOpCode(std::string_view l)
{
    static const std::pair<std::string_view, int> ops[] = {
        {"element", OpElement},     {"attribute", OpAttribute},
        {"name", OpName},           {"anyName", OpName},
        {"nsName", OpName},         {"empty", OpEmpty},
        {"group", OpGroup},         {"choice", OpChoice},
        {"optional", OpOptional},   {"zeroOrMore", OpZeroOrMore},
        {"oneOrMore", OpOneOrMore}, {"interleave", OpInterleave},
        {"text", OpText},           {"data", OpData},
        {"value", OpValue},         {"ref", OpRef},
    };
    for (const auto& [n, c] : ops)
        if (n == l)
            return c;
    return OpUnknown;
}

// A literal field of an annotation element: F + "out" when present, else F;
// only single-quoted values give text (with \n, \\ and \x resolved).
std::optional<std::string> matchfield(const ParentElement& el, const std::string& f)
{
    // An "out" field that is present but empty still hides the plain one, because the test is on
    // presence: beforeout="" turns off a before that would write a space.
    const std::string* v = el.attrib.find(f + "out");
    if (!v)
        v = el.attrib.find(f);
    if (!v)
        return std::nullopt;
    // Empty text and no text differ for the caller: an empty match writes nothing, while an absent
    // one lets usfm_match() go on to its next source.
    if (v->empty())
        return std::string();
    // An unquoted value, such as a terminal's name or an expression, describes what to read and
    // has no fixed text to write.
    if ((*v)[0] != '\'' || v->size() < 2)
        return std::nullopt;
    std::string_view in = std::string_view(*v).substr(1, v->size() - 2);
    std::string r;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A backslash before n gives a line feed and before another character that character. One
        // at the very end has no partner and stands for itself.
        if (in[i] == '\\' && i + 1 < in.size()) {
            ++i;
            r += in[i] == 'n' ? '\n' : in[i];
        } else {
            r += in[i];
        }
    }
    return r;
}

using ValueSet = std::unordered_set<std::string>;

} // namespace

// ---- failures --------------------------------------------------------------------------

Failure::Failure(std::string message, const ParentElement* w) : where(w), text_(std::move(message)) {}

// Keeps pointers and builds no text, because backtracking makes many failures that are thrown
// away. The pointers lead into the document and the grammar, so both must live until settle() has
// run. The place is the most exact one known: the child element under the cursor, else the element
// in hand, else the parent.
Failure::Failure(Kind kind, const State& at, const ParentElement* pattern)
    : kind_(kind), pattern_(pattern), parent_(at.parent), element_(at.element), node_(at.node), value_(at.text),
      key_(at.key), index_(at.index)
{
    where = at.node ? at.node : at.element ? at.element : at.parent;
    if (at.key)
        attribute = *at.key;
}

std::string Failure::message() const
{
    if (kind_ == Kind::Message)
        return text_;
    // The common tail names what the cursor stood on, its position and its container: text "abc"
    // at position 2 of a para reads "abc at 2 in para", and an attribute value ends in the
    // element's tag, "/@" and the attribute's name.
    std::string cur;
    if (value_)
        cur = cut(*value_);
    else if (node_)
        cur = node_->tag;
    cur += " at " + std::to_string(index_) + " in ";
    if (parent_)
        cur += parent_->tag;
    else if (key_ && element_)
        cur += element_->tag + "/@" + *key_;
    const std::string ptext = pattern_ ? pattern_->text.value_or(std::string()) : std::string();
    switch (kind_) {
    case Kind::Message:
        return text_;
    case Kind::AtEnd:
        return "At end of parent in " + cur;
    case Kind::TextNode:
        return "Unexpected text node in " + cur;
    case Kind::BadName:
        return "Bad element name of " + (node_ ? node_->tag : std::string()) + " in " + cur;
    case Kind::AttributeNotFound:
        return "Attribute not found in " + cur;
    case Kind::Choice:
        return "choice failed in " + cur;
    case Kind::DataExpected:
        return "String expected in data test at " + cur;
    case Kind::FaultyData:
        return "Faulty string value " + (value_ ? cut(*value_) : std::string()) + " at " + cur;
    case Kind::ValueExpected:
        return "String expected in value test at " + cur;
    case Kind::FaultyValue:
        return "Faulty string " + (value_ ? cut(*value_) : std::string()) + " not equal to value " + ptext + " at " +
               cur;
    case Kind::UndefinedRef:
        return "Undefined reference " + (pattern_ ? pattern_->get("name") : std::string()) + " at " + cur;
    case Kind::UnknownLocal:
        return "Unknown grammar element " + (pattern_ ? std::string(localName(pattern_->tag)) : std::string()) +
               " in " + cur;
    case Kind::UnknownTag:
        return "Unknown grammar element " + (pattern_ ? pattern_->tag : std::string()) + " in " + cur;
    case Kind::UnexpectedTag:
        return "Unexpected tag " + (pattern_ ? pattern_->tag : std::string());
    case Kind::Unexpected:
        return "Unexpected " + cur;
    case Kind::UnexpectedAttribute:
        return "Unexpected attribute " + (key_ ? *key_ : std::string()) + "=\"" +
               (value_ ? cut(*value_) : std::string()) + "\" in " + (element_ ? element_->tag : std::string());
    }
    return text_;
}

void Failure::settle()
{
    // The text must be made first, since message() reads the pointers cleared below. With the kind
    // set to Message later calls return the stored text. The place in where is kept, so that
    // pointer still needs the document tree.
    text_ = message();
    kind_ = Kind::Message;
    pattern_ = parent_ = element_ = node_ = nullptr;
    value_ = key_ = nullptr;
}

// ---- the cursor -------------------------------------------------------------------------

void State::setcurr()
{
    // Positions run through the parent's content: 0 is its leading text, 2k+1 is child k and 2k+2
    // the tail of child k. The call settles on the first position from index on that holds an
    // element or text that is not blank.
    text = nullptr;
    node = nullptr;
    // A state without a parent stands for the document root or an attribute value. Its creator
    // sets node or text by hand.
    if (!parent)
        return;
    while (true) {
        const std::optional<std::string>* slot;
        if (index == 0) {
            slot = &parent->text;
        } else {
            const std::size_t k = static_cast<std::size_t>((index - 1) / 2);
            // With two children the last position is 4, the tail of child 1; index 5 gives k = 2
            // and ends the content.
            if (k >= parent->size()) {
                atend = true;
                return;
            }
            if (index % 2 == 1) {
                node = &(*parent)[k];
                return;
            }
            slot = &(*parent)[k].tail;
        }
        // White space is written while the cursor passes over it, so pop() has to cut the results
        // back together with the index, or a second trial would write it again.
        if (*slot && !slot->value().empty()) {
            if (!blank(**slot)) {
                text = &**slot;
                return;
            }
            // White space between elements of mixed content is kept.
            if (mixed)
                results += **slot;
        }
        ++index;
    }
}

bool State::advance()
{
    // A state without a parent holds a single item, so moving on ends it. This is how parse() sees
    // that the root element was taken. At the end the index no longer grows.
    if (!parent || atend) {
        atend = true;
        text = nullptr;
        node = nullptr;
        return false;
    }
    ++index;
    setcurr();
    return !atend;
}

// The new state takes over the context but no attributes or output, so a failed inner match leaves
// nothing in the outer state. It is one level deeper, which explain() uses to rank failures. The
// caller fills in the rest and, for element content, calls setcurr().
State State::copy(const ParentElement* p, int idx) const
{
    State s;
    s.context = context;
    s.parent = p;
    s.index = idx;
    s.depth = depth + 1;
    if (!p)
        s.atend = true;
    return s;
}

// Marks the start of a trial. For the attribute, result and match lists only the lengths are
// saved, which keeps the mark cheap, and pop() cuts them back. Each push() needs one pop() or
// drop() to keep the stack in step.
void State::push()
{
    stack_.push_back(
        Saved{index, text, node, atend, attributes.size(), results.size(), context ? context->matchids.size() : 0});
}

void State::pop()
{
    if (stack_.empty())
        return;
    const Saved& s = stack_.back();
    index = s.index;
    text = s.text;
    node = s.node;
    atend = s.atend;
    // The smaller length is taken because unuseattrib() may have shortened the list since the
    // mark, and a plain resize would then fill it up with null pointers.
    attributes.resize(std::min(attributes.size(), s.nattributes));
    if (results.size() > s.nresults)
        results.resize(s.nresults);
    if (context && context->matchids.size() > s.nmatchids)
        context->matchids.resize(s.nmatchids);
    stack_.pop_back();
}

// Ends a trial that succeeded: the mark goes, while the cursor, the attributes used and the output
// stay as they are now.
void State::drop()
{
    if (!stack_.empty())
        stack_.pop_back();
}

// Searches from the back, where the latest mark stands. The names are compared as text, not by
// pointer.
void State::unuseattrib(const std::string& name)
{
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it)
        if (**it == name) {
            // A reverse iterator's base() points one element further on, so the step with next()
            // is needed to erase the element just found.
            attributes.erase(std::next(it).base());
            return;
        }
}

bool State::used(std::string_view name) const
{
    for (const std::string* a : attributes)
        if (*a == name)
            return true;
    return false;
}

// Appends the output of an inner state once it has matched. The inner text is emptied afterwards,
// so a second call adds nothing.
void State::update(State& inner)
{
    if (inner.results.empty())
        return;
    if (results.empty())
        results = std::move(inner.results);
    else
        results += inner.results;
    inner.results.clear();
}

std::string State::str() const
{
    std::string s;
    if (text)
        s = cut(*text);
    else if (node)
        s = node->tag;
    s += " at " + std::to_string(index) + " in ";
    if (parent)
        s += parent->tag;
    else if (key && element)
        s += element->tag + "/@" + *key;
    return s;
}

// ---- the validator ---------------------------------------------------------------------

RelaxValidator::RelaxValidator(const ParentElement& g) : grammar(g)
{
    // Only direct children of the grammar are looked at. The first start counts, and a define that
    // repeats a name replaces the earlier one. The lists point into the grammar tree, so it has to
    // outlive the validator.
    for (const auto& c : grammar.children()) {
        if (isRng(*c, "start") && !start)
            start = c.get();
        else if (isRng(*c, "define")) {
            std::vector<const ParentElement*> kids;
            for (const auto& k : c->children())
                kids.push_back(k.get());
            defines[c->get("name")] = std::move(kids);
        }
    }
}

RelaxValidator::~RelaxValidator() = default;

// parse() gets its outermost state here, which lets the converter supply itself as context.
// Without a context no white space is collected.
State RelaxValidator::makeState() const
{
    return State();
}

// Decodes a pattern on first use and caches it by address, so the grammar must not change while
// the validator is in use. Callers hold the returned reference while deeper calls add entries, so
// the table has to be one whose references survive insertion.
RelaxValidator::Info& RelaxValidator::info(const ParentElement& v)
{
    auto it = info_.find(&v);
    if (it != info_.end())
        return it->second;
    Info in;
    if (isRng(v)) {
        in.op = rngOpCode(localName(v.tag));
        if (in.op == OpElement || in.op == OpAttribute) {
            // A fixed name is taken out here so that element() and attribute() can compare it
            // directly. Without one they go through nameTest().
            for (const auto& c : v.children())
                if (isRng(*c, "name")) {
                    in.name = std::string(trim(c->text.value_or(std::string())));
                    in.hasName = true;
                    break;
                }
        } else if (in.op == OpChoice && !v.empty()) {
            // A choice of values only is looked up in one step.
            bool values = true;
            // A value that has a type or children of its own (annotations that write output) needs
            // the normal path, so one such child turns the shortcut off for the whole choice.
            for (const auto& c : v.children())
                if (!isRng(*c, "value") || !c->empty() || c->attrib.has("type"))
                    values = false;
            if (values) {
                auto set = std::make_unique<std::vector<std::string>>();
                for (const auto& c : v.children())
                    set->push_back(c->text.value_or(std::string()));
                // choice() searches this list with binary_search, which needs it sorted.
                std::sort(set->begin(), set->end());
                in.values = std::move(set);
            }
        }
    } else if (isUsfm(v)) {
        in.op = OpUsfm;
        in.before = matchfield(v, "before");
        in.match = matchfield(v, "match");
        in.after = matchfield(v, "after");
        in.between = matchfield(v, "between");
        in.noout = truthyCI(v.attrib.find("noout"));
        if (const std::string* c = v.attrib.find("closeout"))
            in.outIfNeeded = *c == "needed";
        if (const std::string* o = v.attrib.find("out"))
            in.outCellSpan = *o == "lastcolumn";
        // These three are pointers to the attribute values, not copies, so the annotation element
        // must live as long as this entry. For an expanded alias, expansions_ keeps it alive.
        in.skip = v.attrib.find("skip");
        in.matchid = v.attrib.find("matchid");
        in.matchref = v.attrib.find("matchref");
    } else {
        in.op = OpForeign;
    }
    return info_.emplace(&v, std::move(in)).first->second;
}

void RelaxValidator::indexTree(const ParentElement& root)
{
    // Each element is stacked twice: on the first visit it gets its number, on the second, after
    // its descendants, the last number given out. A root holding a (with child b) and c gives root
    // 0 to 3, a 1 to 2, b 2 to 2, c 3 to 3. The explicit stack keeps deep documents off the call
    // stack.
    order_.clear();
    int n = 0;
    // Preorder numbers; the second number is the last descendant's.
    std::vector<std::pair<const ParentElement*, bool>> todo{{&root, false}};
    while (!todo.empty()) {
        auto [e, done] = todo.back();
        todo.pop_back();
        if (done) {
            order_[e].second = n - 1;
            continue;
        }
        order_[e] = {n, n};
        ++n;
        todo.push_back({e, true});
        // Stacked last child first, so that the first child is taken off first and the numbers
        // follow document order.
        for (std::size_t i = e->size(); i-- > 0;)
            todo.push_back({&(*e)[i], false});
    }
}

// Turns a cursor into a number that grows in document order, four per element: 0 the element
// itself, 1 its attributes, 2 its leading text, 3 what follows its last descendant. For an element
// numbered 1 to 2 these are 4, 5, 6 and 11, and the next element, number 3, has 12.
long long RelaxValidator::orderKey(const State& s) const
{
    auto ord = [&](const ParentElement* e) -> std::pair<int, int> {
        auto it = order_.find(e);
        return it == order_.end() ? std::pair<int, int>{0, 0} : it->second;
    };
    if (s.key && s.element)
        return ord(s.element).first * 4LL + 1;
    if (s.node)
        return ord(s.node).first * 4LL;
    if (s.parent) {
        if (s.index == 0 && !s.atend)
            return ord(s.parent).first * 4LL + 2;
        // A tail lies after the child's whole subtree, hence the child's second number. The tail
        // of a last grandchild shares that key, and explain() then decides by depth.
        const std::size_t k = static_cast<std::size_t>((s.index - 2) / 2);
        if (!s.atend && s.index >= 2 && k < s.parent->size())
            return ord(&(*s.parent)[k]).second * 4LL + 3;
        return ord(s.parent).second * 4LL + 3;
    }
    // The outermost state after the root was taken has no place left, so it sorts behind the whole
    // document.
    return static_cast<long long>(order_.size()) * 4LL;
}

Failure RelaxValidator::keyed(Failure f, const State& s) const
{
    // A missing attribute lies where the element's attributes are, however
    // far its content cursor stands.
    if (f.kind_ == Failure::Kind::AttributeNotFound && s.element) {
        State at;
        // orderKey() only asks whether a key is present, not which, so any string at hand serves.
        at.key = &f.text_;
        at.element = s.element;
        f.order_ = orderKey(at);
    } else {
        f.order_ = orderKey(s);
    }
    f.depth_ = s.depth;
    return f;
}

Failure RelaxValidator::fail(Failure::Kind kind, const State& s, const ParentElement* pattern)
{
    return keyed(Failure(kind, s, pattern), s);
}

void RelaxValidator::explain(const ParentElement& el, const Failure& f)
{
    // One failure is kept per element. On equal position and depth the later one replaces the
    // earlier.
    auto it = explained_.find(&el);
    if (it == explained_.end()) {
        explained_.emplace(&el, f);
        return;
    }
    // Of two patterns that fail on one element, the one that got further.
    const Failure& old = it->second;
    if (f.order_ > old.order_ || (f.order_ == old.order_ && f.depth_ >= old.depth_))
        it->second = f;
}

Answer RelaxValidator::parse(const ParentElement& root)
{
    // The numbers must exist before a pattern is tried, because fail() reads them for each failure
    // it makes. What an earlier run explained points into that run's document and is dropped.
    indexTree(root);
    explained_.clear();
    cause_.reset();
    outer_ = std::make_unique<State>(makeState());
    // The root is offered like a child at position 1, but without a parent, so taking it brings
    // this state to its end.
    outer_->parent = nullptr;
    outer_->index = 1;
    outer_->node = &root;
    outer_->depth = 0;
    Answer a = start ? validate(*start, *outer_) : Answer(Failure("No start pattern in the grammar", &root));
    // A start pattern can fit without taking the root, for instance when it is wholly optional.
    // That is a failure too.
    if (a && !outer_->atend)
        a = fail(Failure::Kind::Unexpected, *outer_);
    if (!a) {
        Failure f = a.failure() ? *a.failure() : Failure("The document does not fit the grammar", &root);
        std::vector<const ParentElement*> seen;
        // The failure returned is the outermost, often just a failed choice. Its place leads to
        // the failure recorded for that element, whose place may lie deeper, and so on: from a
        // para to the char inside it that did not fit. The list of places seen stops the walk when
        // a failure lies at its own element.
        while (f.where && std::find(seen.begin(), seen.end(), f.where) == seen.end()) {
            seen.push_back(f.where);
            auto it = explained_.find(f.where);
            if (it == explained_.end())
                break;
            f = it->second;
        }
        cause_ = std::move(f);
    }
    return a;
}

// Matches a pattern's children in sequence. When one fails the cursor goes back to where the
// sequence began and that failure is returned. A pattern without children fits and moves nothing.
Answer RelaxValidator::validate(const ParentElement& v, State& s)
{
    s.push();
    for (const auto& c : v.children()) {
        Answer a = proc_child(*c, s);
        if (!a) {
            s.pop();
            return a;
        }
    }
    s.drop();
    return Answer::yes();
}

// The same sequence for the content of a define, which the constructor keeps as a list.
Answer RelaxValidator::validateAll(const std::vector<const ParentElement*>& vs, State& s)
{
    s.push();
    for (const ParentElement* c : vs) {
        Answer a = proc_child(*c, s);
        if (!a) {
            s.pop();
            return a;
        }
    }
    s.drop();
    return Answer::yes();
}

Answer RelaxValidator::proc_child(const ParentElement& v, State& s)
{
    // The plain validator knows RELAX NG patterns alone and fails on an annotation element; the
    // converter's own proc_child() is what carries those out.
    Info& in = info(v);
    if (in.op != OpUsfm && in.op != OpForeign) {
        bool known = false;
        Answer a = rngOp(v, in, s, known);
        if (known)
            return a;
        return fail(Failure::Kind::UnknownLocal, s, &v);
    }
    return fail(Failure::Kind::UnknownTag, s, &v);
}

Answer RelaxValidator::rngOp(const ParentElement& v, Info& in, State& s, bool& known)
{
    known = true;
    switch (in.op) {
    case OpElement:
        return element(v, in, s);
    case OpAttribute:
        return attribute(v, s);
    case OpName:
        // The name was tested before the content, and validate() merely meets it again as a child
        // of the pattern.
        return Answer::yes();
    case OpEmpty:
        return s.atend ? Answer::yes() : Answer::no();
    case OpGroup:
        return validate(v, s);
    case OpChoice:
        return choice(v, in, s);
    case OpOptional:
        // The answer can be dropped because a failed validate() has already put the cursor back.
        validate(v, s);
        return Answer::yes();
    case OpZeroOrMore:
        return repeat(v, s, false);
    case OpOneOrMore:
        return repeat(v, s, true);
    case OpInterleave:
        return interleave(v, s);
    case OpText:
        return text(v, s);
    case OpData:
        return data(v, s);
    case OpValue:
        return value(v, s);
    case OpRef:
        return ref(v, s);
    default:
        known = false;
        return Answer::no();
    }
}

// Tells whether text may stand directly in the content of a pattern, which decides if white space
// between child elements is kept. Nested elements and attributes are not entered, since text there
// belongs to them, while references are followed into their definitions.
bool RelaxValidator::allowsText(const ParentElement& v, std::vector<const ParentElement*>& seen)
{
    for (const auto& c : v.children()) {
        if (!isRng(*c))
            continue;
        const std::string_view l = localName(c->tag);
        if (l == "text")
            return true;
        if (l == "element" || l == "attribute")
            continue;
        if (l == "ref") {
            auto it = defines.find(c->get("name"));
            if (it == defines.end())
                continue;
            const ParentElement* key = c.get();
            // Each ref element is followed once, so definitions that refer to themselves come to
            // an end.
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                continue;
            seen.push_back(key);
            for (const ParentElement* d : it->second) {
                if (!isRng(*d))
                    continue;
                // The children of a define are tested by themselves here, because allowsText()
                // looks at the children of what it is given, not at the pattern itself.
                const std::string_view dl = localName(d->tag);
                if (dl == "text")
                    return true;
                if (dl == "element" || dl == "attribute")
                    continue;
                if (allowsText(*d, seen))
                    return true;
            }
            continue;
        }
        if (allowsText(*c, seen))
            return true;
    }
    return false;
}

Answer RelaxValidator::element(const ParentElement& v, Info& in, State& s)
{
    if (s.atend)
        return fail(Failure::Kind::AtEnd, s);
    if (!s.node)
        return fail(Failure::Kind::TextNode, s);
    const ParentElement& el = *s.node;
    if (in.hasName ? el.tag != in.name : !nameTest(v, el.tag))
        return fail(Failure::Kind::BadName, s);
    // A negative value means not worked out yet. The search through the definitions is done once
    // per element pattern.
    if (in.mixed < 0) {
        std::vector<const ParentElement*> seen;
        in.mixed = allowsText(v, seen) ? 1 : 0;
    }
    State inner = s.copy(&el, 0);
    // Set before setcurr(), which may already pass over leading white space and has to know
    // whether to keep it.
    inner.mixed = in.mixed == 1 && s.context;
    inner.element = &el;
    inner.setcurr();
    Answer a = validate(v, inner);
    if (!a) {
        // Recorded under the element even if an enclosing choice goes on to succeed another way;
        // parse() looks it up only when the whole document fails.
        if (a.failure())
            explain(el, *a.failure());
        return a;
    }
    // What the patterns left unvisited does not fit; found once the content
    // is through, it counts as lying at the element's end.
    State end = inner;
    end.atend = true;
    end.parent = &el;
    std::optional<Failure> left;
    if (!inner.atend) {
        left = Failure(Failure::Kind::Unexpected, inner);
    } else {
        for (const auto& [k, val] : el.attrib)
            // (Namespaced attributes of the root, such as a schema's
            // location, and its namespace declarations are no content;
            // elsewhere they are content too.)
            if (!k.empty() && k[0] != ' ' && ((k != "xmlns" && k.find(':') == std::string::npos) || el.parent) &&
                !inner.used(k)) {
                State at;
                at.key = &k;
                at.element = &el;
                at.text = &val;
                left = Failure(Failure::Kind::UnexpectedAttribute, at);
                break;
            }
    }
    if (left) {
        Failure f = keyed(*left, end);
        explain(el, f);
        return f;
    }
    // Output and cursor reach the outer state only here, after content and attributes have both
    // been accounted for.
    s.update(inner);
    s.advance();
    return Answer::yes();
}

// Takes the first attribute of the element that fits the name and was not taken before, then
// matches its value as a state of its own. A pattern that gives only a name accepts whatever value
// is there.
Answer RelaxValidator::attribute(const ParentElement& v, State& s)
{
    const ParentElement* el = s.element;
    const Attribs::Item* found = nullptr;
    if (el) {
        Info& in = info(v);
        // Passing over used attributes lets a repeated pattern with a wide name class take the
        // next one on each pass.
        for (const auto& it : el->attrib)
            if (!s.used(it.first) && (in.hasName ? it.first == in.name : nameTest(v, it.first))) {
                found = &it;
                break;
            }
    }
    if (!found)
        return fail(Failure::Kind::AttributeNotFound, s);
    s.useattrib(found->first);
    State av = s.copy(nullptr, 0);
    // copy() marks a state without a parent as ended, but this one still has its value to offer.
    av.atend = false;
    av.text = &found->second;
    // The key also tells usfm_match() that the text is an attribute value, which is escaped
    // differently.
    av.key = &found->first;
    av.element = el;
    Answer a = validate(v, av);
    if (a) {
        s.update(av);
        return Answer::yes();
    }
    // The mark was made on the outer state, so it has to be taken back by name for another pattern
    // to be able to use the attribute.
    s.unuseattrib(found->first);
    return a;
}

// The first alternative that fits is final: if a later part of the sequence fails, the others are
// not tried again. The order of alternatives in the grammar therefore matters, a longer one before
// a shorter one that also fits.
Answer RelaxValidator::choice(const ParentElement& v, Info& in, State& s)
{
    if (in.values) {
        if (s.text && std::binary_search(in.values->begin(), in.values->end(), *s.text))
            return Answer::yes();
        return fail(Failure::Kind::Choice, s);
    }
    for (const auto& c : v.children()) {
        s.push();
        Answer a = proc_child(*c, s);
        if (a) {
            s.drop();
            return a;
        }
        s.pop();
    }
    // The failures of the alternatives are not passed on. Those that lie inside an element were
    // recorded by explain(), where parse() finds them.
    return fail(Failure::Kind::Choice, s);
}

Answer RelaxValidator::repeat(const ParentElement& v, State& s, bool atLeastOne)
{
    bool first = true;
    while (true) {
        const int idx = s.index;
        const bool end = s.atend;
        // Attributes are counted because matching one does not move the cursor. With three
        // attributes to take the count goes from 0 to 3 over three passes, and the fourth pass
        // fails and ends the loop.
        const std::size_t nattr = s.attributes.size();
        Answer a = validate(v, s);
        if (!a) {
            // Only a failure on the first pass of a oneOrMore is passed on. A later one just means
            // that the repetition is over, and validate() has undone that pass.
            if (first && atLeastOne)
                return a;
            break;
        }
        first = false;
        // A pass that fitted without moving would fit for ever.
        if (s.index == idx && s.atend == end && s.attributes.size() == nattr)
            break;
    }
    return Answer::yes();
}

Answer RelaxValidator::interleave(const ParentElement& v, State& s)
{
    std::vector<const ParentElement*> kids;
    for (const auto& c : v.children())
        kids.push_back(c.get());
    // Goes round the patterns still open, each of which may fit once, in whatever order the
    // content has them. A round that matches none gives up with the last failure, and the outer
    // mark then takes back those that had fitted.
    std::vector<bool> matched(kids.size(), false);
    std::optional<Answer> lastFail;
    s.push();
    while (true) {
        bool progress = false;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            if (matched[i])
                continue;
            s.push();
            Answer a = proc_child(*kids[i], s);
            if (a) {
                s.drop();
                matched[i] = true;
                s.advance();
                progress = true;
            } else {
                s.pop();
                lastFail = a;
            }
        }
        if (std::all_of(matched.begin(), matched.end(), [](bool b) { return b; })) {
            s.drop();
            return Answer::yes();
        }
        if (!progress) {
            s.pop();
            return lastFail ? *lastFail : Answer::no();
        }
    }
}

Answer RelaxValidator::text(const ParentElement& v, State& s)
{
    if (s.atend)
        return fail(Failure::Kind::AtEnd, s);
    // The pattern's children are the annotations that write the text, and they read it under the
    // cursor, so they have to run before it moves on.
    Answer a = validate(v, s);
    if (!a)
        return a;
    s.advance();
    return Answer::yes();
}

Answer RelaxValidator::data(const ParentElement& v, State& s)
{
    if (!s.text)
        return fail(Failure::Kind::DataExpected, s);
    // Parameters are checked for the string type alone; text of another type is accepted as it is.
    if (v.get("type") != "string")
        return Answer::yes();
    const std::string& t = *s.text;
    for (const auto& p : v.children()) {
        if (!isRng(*p, "param"))
            continue;
        const std::string n = p->get("name");
        const std::string pv = p->text.value_or(std::string());
        if (n == "minLength") {
            const std::string_view tv = trim(pv);
            // A limit that is not all digits is ignored. The length is in code points, so a single
            // accented letter of two bytes does not meet a minLength of 2.
            if (!tv.empty() && tv.find_first_not_of("0123456789") == std::string_view::npos &&
                static_cast<std::size_t>(leadingInt(tv, 0)) > cpLength(t))
                return fail(Failure::Kind::FaultyData, s);
        } else if (n == "pattern") {
            // Compiled on first use and kept under the address of the param element.
            auto& rx = patterns_[p.get()];
            if (!rx)
                rx = std::make_unique<Regex>(pv);
            if (!rx->match(t, 0))
                return fail(Failure::Kind::FaultyData, s);
        }
    }
    return Answer::yes();
}

Answer RelaxValidator::value(const ParentElement& v, State& s)
{
    if (!s.text)
        return fail(Failure::Kind::ValueExpected, s);
    // A value pattern without text asks for the empty string. The comparison is exact, with no
    // white space trimmed.
    static const std::string none;
    const std::string& want = v.text ? *v.text : none;
    if (*s.text != want)
        return fail(Failure::Kind::FaultyValue, s, &v);
    return Answer::yes();
}

Answer RelaxValidator::ref(const ParentElement& v, State& s)
{
    // Looked up each time it is reached, so definitions may come in any order and refer to
    // themselves. A name that is not defined shows only when the match gets to it.
    const std::string* n = v.attrib.find("name");
    auto it = n ? defines.find(*n) : defines.end();
    if (it == defines.end())
        return fail(Failure::Kind::UndefinedRef, s, &v);
    return validateAll(it->second, s);
}

bool RelaxValidator::nameTest(const ParentElement& v, const std::string& name)
{
    // Kinds of name class are tried in a fixed order and the first kind present decides alone,
    // whatever else the pattern holds. An except element is passed in the same way as an element
    // or attribute pattern.
    for (const auto& c : v.children())
        if (isRng(*c, "name"))
            return name == trim(c->text.value_or(std::string()));
    for (const auto& c : v.children())
        if (isRng(*c, "anyName"))
            return nameClass(*c, name);
    for (const auto& c : v.children())
        if (isRng(*c, "nsName"))
            return nameClass(*c, name);
    for (const auto& c : v.children())
        if (isRng(*c, "choice"))
            return nameClass(*c, name);
    return false;
}

// An anyName that the grammar narrows with usfm:names (a terminal's name or
// an expression between slashes, as the reader's matches take them) takes
// only the names that the expression matches whole: the attributes a
// character span may carry in USX are those it may carry in USFM.
bool RelaxValidator::namesFit(const ParentElement& nc, const std::string& name)
{
    static const std::string kNames = qname(kUsfmNs, "names");
    const std::string* names = nc.attrib.find(kNames);
    if (!names)
        return true;
    // Shares the table with the param expressions. The keys are addresses of grammar elements, so
    // the two uses cannot collide.
    auto& rx = patterns_[&nc];
    if (!rx) {
        std::string expr = *names;
        // The names text may be a terminal's name, replaced here by that terminal's value, and the
        // slashes are taken off after that, so "/[a-z]+/" works written in place or as a terminal.
        for (const auto& c : grammar.children())
            if (isUsfm(*c, "terminal") && c->get("name") == expr) {
                expr = c->get("value");
                break;
            }
        if (expr.size() >= 2 && expr.front() == '/' && expr.back() == '/')
            expr = expr.substr(1, expr.size() - 2);
        rx = std::make_unique<Regex>(expr);
    }
    return rx->fullmatch(name).has_value();
}

bool RelaxValidator::nameClass(const ParentElement& nc, const std::string& name)
{
    const std::string_view l = localName(nc.tag);
    auto excepted = [&]() {
        for (const auto& c : nc.children())
            if (isRng(*c, "except"))
                return nameTest(*c, name);
        return false;
    };
    if (l == "name")
        return name == trim(nc.text.value_or(std::string()));
    if (l == "anyName")
        return namesFit(nc, name) && !excepted();
    if (l == "nsName") {
        const std::string ns = nc.get("ns");
        // Qualified names have the form {namespace}local. Without an ns the class takes the names
        // that have no namespace, with "urn:x" it takes "{urn:x}a".
        const bool in = ns.empty() ? name.empty() || name[0] != '{' : startsWith(name, "{" + ns + "}");
        return in && !excepted();
    }
    if (l == "choice") {
        for (const auto& c : nc.children())
            if (isRng(*c) && nameClass(*c, name))
                return true;
        return false;
    }
    return false;
}

// ---- the converter ------------------------------------------------------------------------

USXConverter::USXConverter(const ParentElement& g, std::optional<std::string> ov)
    : RelaxValidator(g), outversion(std::move(ov))
{
    // An alias stands for its first child and is filed without the "usfm:" prefix, because
    // proc_child() looks it up by local name. The pointers lead into the grammar passed in.
    for (const auto& c : g.children())
        if (isUsfm(*c, "alias") && !c->empty())
            aliases[replaceAll(c->get("name"), "usfm:", "")] = &(*c)[0];
}

State USXConverter::makeState() const
{
    State s;
    // The cursor cuts matchids back when a trial is undone, so it needs a changeable converter
    // although this method is const.
    s.context = const_cast<USXConverter*>(this);
    return s;
}

Answer USXConverter::parse(const ParentElement& root)
{
    // Values and output of an earlier run are dropped first; after a failure the output stays
    // empty.
    matchids.clear();
    output_.clear();
    Answer a = RelaxValidator::parse(root);
    if (a)
        output_ = std::move(outer_->results);
    return a;
}

Answer USXConverter::proc_child(const ParentElement& v, State& s)
{
    Info& in0 = info(v);
    if (in0.op == OpUsfm) {
        const ParentElement* el = &v;
        // An alias is expanded once per annotation: a copy of the base element takes the
        // annotation's text and its attributes, which override the base's. A base with before="'
        // '" used with before="'+'" writes the plus sign. The result is not looked up as an alias
        // again.
        if (!in0.expansion) {
            auto al = aliases.find(localName(v.tag));
            if (al != aliases.end()) {
                const ParentElement& base = *al->second;
                auto e = std::make_unique<ParentElement>(base.tag, base.attrib);
                e->text = v.text;
                for (const auto& [k, val] : v.attrib)
                    e->set(k, val);
                // Held by pointer, so the element's address, which is its key in the info table,
                // stays the same while this list grows.
                expansions_.push_back(std::move(e));
                in0.expansion = expansions_.back().get();
            } else {
                in0.expansion = &v;
            }
        }
        el = in0.expansion;
        Info& in = el == &v ? in0 : info(*el);
        const std::string_view l = localName(el->tag);
        if (l == "match")
            return usfm_match(*el, in, s);
        if (l == "matchpair")
            return usfm_matchpair(*el, in, s);
        if (l == "text")
            return usfm_text(s);
        // Reported on the annotation as the grammar has it, not on its expansion.
        return fail(Failure::Kind::UnknownTag, s, &v);
    }
    if (in0.op == OpForeign)
        return fail(Failure::Kind::UnexpectedTag, s, &v);
    bool known = false;
    Answer a = rngOp(v, in0, s, known);
    if (known)
        return a;
    return fail(Failure::Kind::UnknownTag, s, &v);
}

namespace {

// A backslash before each character of the set; in a run of slashes every
// pair escaped, an odd one too, so that no two slashes are read back as an
// optional break (a value written as marker text, \vp a//b\vp*, is read
// as text is). With ends, a slash at either end of a text is escaped as
// well: an optional break written beside it would make a pair of it.
std::string escapeWith(std::string_view s, std::string_view set, bool ends)
{
    std::string r;
    r.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (set.find(c) != std::string_view::npos) {
            r += '\\';
            r += c;
        } else if (c == '/' && ((ends && (i == 0 || i + 1 == s.size())) || (i + 1 < s.size() && s[i + 1] == '/'))) {
            // Takes the whole run of slashes at once. Inside a text two become \// and three
            // become \//\/, while a single one stays bare. With ends, a run that closes the text
            // has each slash escaped, so "x//" gives x\/\/.
            std::size_t j = i;
            while (j < s.size() && s[j] == '/')
                ++j;
            if (ends && j == s.size()) {
                // (its last slash bare would pair with a break after it)
                for (std::size_t k = i; k < j; ++k)
                    r += "\\/";
            } else {
                for (std::size_t k = 0; k + 1 < j - i; k += 2)
                    r += "\\//";
                if ((j - i) % 2)
                    r += "\\/";
            }
            // The loop's own step then moves on to the character after the run.
            i = j - 1;
        } else {
            r += c;
        }
    }
    return r;
}

} // namespace

std::string escapeAttribute(std::string_view s)
{
    // Quotes are escaped besides the marker characters, and a single slash at either end is left
    // bare.
    return escapeWith(s, "\\|~\"'", false);
}

std::string escapeText(std::string_view s)
{
    // Quotes stay as they are in running text, but a slash at either end is escaped: "a/" gives
    // a\/.
    return escapeWith(s, "\\|~", true);
}

namespace {

// Whether a note's span left open would take in what follows it: its own
// tail, or an element other than a span that closes it (one of the note's
// kind, a plain character span) or the note's end.
bool noteSpanRunsOn(const ParentElement& span)
{
    if (span.tail && !span.tail->empty())
        return true;
    // A span that comes last is closed by the end of the note.
    const ParentElement* next = span.getnext();
    if (!next)
        return false;
    const std::string* st = next->tag == "char" ? next->style() : nullptr;
    const std::string* c = st ? defaultGrammar().category(parsetag(*st)) : nullptr;
    // Reached for a following element that is not a char span, or a span whose style the grammar
    // has no category for.
    if (!c)
        return true;
    const std::string* noteStyle = span.parent ? span.parent->style() : nullptr;
    const std::string* kind = noteStyle ? defaultGrammar().category(*noteStyle) : nullptr;
    // The note's own kind is its category with "char" added, so in a note of category footnote a
    // span of category footnotechar closes the open one.
    return !((kind && *c == *kind + "char") || *c == "char" || *c == "introchar" || *c == "listchar");
}

void appendEscaped(std::string& out, const std::string& text, bool attribute)
{
    // A quick way out for text with nothing to escape. The set must name each character that
    // escapeWith() can act on, the slash included, or such text would go out as it is.
    if (text.find_first_of(attribute ? "\\|~\"'/" : "\\|~/") == std::string::npos)
        out += text;
    else
        out += attribute ? escapeAttribute(text) : escapeText(text);
}

} // namespace

Answer USXConverter::usfm_match(const ParentElement& v, Info& in, State& s)
{
    // An annotation marked noout fits but writes nothing. With closeout="needed" the marker is
    // written after all when the note span would otherwise take in what follows it.
    if (in.noout && !(in.outIfNeeded && s.element && noteSpanRunsOn(*s.element)))
        return Answer::yes();
    // Answers no rather than yes, so that a surrounding choice goes on to another alternative for
    // this output version.
    if (in.skip && outversion && *in.skip == *outversion)
        return Answer::no();
    if (in.outCellSpan && s.element) {
        // The marker names the last column (\tc2-3 spans two from the
        // second), as the reader takes it.
        if (std::string suffix = cellSpanSuffix(*s.element); !suffix.empty()) {
            s.results += suffix;
            return Answer::yes();
        }
    }
    // Text written before a failure further down is not cleaned up here: the validate() or
    // choice() that called has set a mark, and its pop() cuts the results back.
    if (in.before)
        s.results += *in.before;
    if (in.matchid) {
        if (!s.text)
            return fail(Failure::Kind::ValueExpected, s);
        // Remembered for a later annotation whose matchref names the same id, such as a closing
        // marker that repeats the opening one.
        matchids.emplace_back(*in.matchid, *s.text);
    }
    // The text comes from the first source present: a remembered value, the literal match, the
    // annotation's own text, and last the document's text under the cursor. The first three go out
    // unescaped; the document's text is escaped unless it is a title.
    if (in.matchref && !in.matchref->empty()) {
        s.results += popmatch(*in.matchref);
    } else if (in.match) {
        s.results += *in.match;
    } else if (v.text && !v.text->empty()) {
        s.results += *v.text;
    } else {
        if (!s.text)
            return fail(Failure::Kind::ValueExpected, s);
        // A division's title stands as text on its line, no quotes about it
        // (its pattern keeps out what would end it early).
        const bool title = s.key && *s.key == "alt" && s.element && s.element->tag == "periph";
        if (title)
            s.results += *s.text;
        else
            appendEscaped(s.results, *s.text, s.key != nullptr);
    }
    if (in.after)
        s.results += *in.after;
    return Answer::yes();
}

Answer USXConverter::usfm_text(State& s)
{
    if (!s.text)
        return fail(Failure::Kind::ValueExpected, s);
    // Uses the rules for running text even on an attribute value, so quotes stay bare.
    appendEscaped(s.results, *s.text, false);
    return Answer::yes();
}

Answer USXConverter::usfm_matchpair(const ParentElement&, Info& in, State& s)
{
    if (in.noout)
        return Answer::yes();
    // Writes name and value of the attribute in hand: with a space before, =" between and " after,
    // lemma with the value a"b gives lemma="a\"b". Parts the annotation does not give are left
    // out.
    if (in.before)
        s.results += *in.before;
    if (s.key)
        s.results += *s.key;
    if (in.between)
        s.results += *in.between;
    if (s.text)
        appendEscaped(s.results, *s.text, true);
    if (in.after)
        s.results += *in.after;
    return Answer::yes();
}

std::string USXConverter::popmatch(const std::string& id)
{
    // Takes the newest value under the id and drops those remembered after it: with v=1 and then
    // c=2 stored, asking for v returns 1 and leaves nothing. If the id was not stored the list
    // ends up empty and so is the result.
    while (!matchids.empty()) {
        auto p = std::move(matchids.back());
        matchids.pop_back();
        if (p.first == id)
            return p.second;
    }
    return {};
}

// ---- entry points ------------------------------------------------------------------------

namespace {

Failure whyNot(const RelaxValidator& v, const Answer& a, const ParentElement& root)
{
    Failure f = v.cause()     ? *v.cause()
                : a.failure() ? *a.failure()
                              : Failure("The document does not fit the grammar", &root);
    // The copy leaves with the result while the validator goes away, so its text is fixed now. Its
    // place still points into the document.
    f.settle();
    return f;
}

} // namespace

ConvertResult usxtousfm(const ParentElement& usx, const ParentElement& grammar, std::optional<std::string> outversion)
{
    USXConverter c(grammar, std::move(outversion));
    Answer a = c.parse(usx);
    ConvertResult r;
    if (a) {
        r.ok = true;
        r.usfm = c.output();
        return r;
    }
    r.failure = whyNot(c, a, usx);
    return r;
}

std::string describePlace(const ParentElement& root, const ParentElement* el)
{
    if (!el)
        return {};
    std::string book, chapter, verse;
    std::vector<const ParentElement*> todo{&root};
    while (!todo.empty()) {
        const ParentElement* e = todo.back();
        todo.pop_back();
        if (e == el)
            break;
        // Only elements that carry a code or number change the reference, so a chapter or verse
        // element without one leaves it alone. A new chapter clears the verse of the last one.
        if (e->tag == "book" && e->attrib.has("code"))
            book = e->get("code");
        else if (e->tag == "chapter" && e->attrib.has("number")) {
            chapter = e->get("number");
            verse.clear();
        } else if (e->tag == "verse" && e->attrib.has("number"))
            verse = e->get("number");
        for (std::size_t i = e->size(); i-- > 0;)
            todo.push_back(&(*e)[i]);
    }
    std::string s = book;
    if (!chapter.empty())
        s += (s.empty() ? "" : " ") + chapter + (verse.empty() ? std::string() : ":" + verse);
    // Positions count from 0 and are shown from 1.
    if (el->pos.valid())
        s += (s.empty() ? "" : " ") + std::string("(line ") + std::to_string(el->pos.l + 1) + ", column " +
             std::to_string(el->pos.c + 1) + ")";
    s += (s.empty() ? "" : " ") + el->display();
    return s;
}

std::string Validation::report() const
{
    if (ok || !failure)
        return {};
    return place.empty() ? failure->message() : place + ": " + failure->message();
}

Validation validateTree(const ParentElement& usx, const ParentElement& grammar)
{
    // The converter is used although its output is dropped, because the plain validator would fail
    // on the annotations in the grammar. A document that cannot be written out is therefore
    // reported here as well.
    USXConverter c(grammar);
    Answer a = c.parse(usx);
    Validation v;
    if (a) {
        v.ok = true;
        return v;
    }
    v.failure = whyNot(c, a, usx);
    v.place = describePlace(usx, v.failure->where);
    return v;
}

// Returns 0 when done or when help was asked for, 1 when a file or the document fails, and 2 for a
// wrong command line.
int usxToUsfmMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    static const char* const kUsage = "usage: inkstave-usx2usfm -g GRAMMAR [-o OUTFILE] INFILE\n";
    std::string infile, gramfile, outfile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                err << "option " << a << " needs a value\n";
                return false;
            }
            // Steps the loop's own index, so the value is not read again as an argument, even when
            // it begins with a dash.
            into = args[++i];
            return true;
        };
        if (a == "-g" || a == "--grammar") {
            if (!value(gramfile))
                return 2;
        } else if (a == "-o" || a == "--outfile") {
            if (!value(outfile))
                return 2;
        } else if (a == "-h" || a == "--help") {
            out << kUsage
                << "  INFILE              Input USX file\n"
                   "  -g, --grammar FILE  Grammar RelaxNG XML file\n"
                   "  -o, --outfile FILE  Output USFM file\n";
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            err << "unknown option " << a << "\n" << kUsage;
            return 2;
        } else if (infile.empty()) {
            infile = a;
        } else {
            err << "only one input file is read: " << a << "\n";
            return 2;
        }
    }
    if (infile.empty() || gramfile.empty()) {
        err << kUsage;
        return 2;
    }
    try {
        ElementPtr grammarDoc = readGrammarFile(gramfile);
        std::string data = readTextFile(infile);
        // A UTF-8 byte order mark is taken off before the text goes to the XML parser.
        if (startsWith(data, "\xEF\xBB\xBF"))
            data.erase(0, 3);
        ElementPtr usx = parsexml(data);
        ConvertResult r = usxtousfm(*usx, *grammarDoc);
        if (!r.ok) {
            // The failure's place points into usx, which has to be alive still at this point.
            const std::string place = describePlace(*usx, r.failure ? r.failure->where : nullptr);
            err << infile << ": " << (place.empty() ? "" : place + ": ") << r.failure->message() << "\n";
            return 1;
        }
        // Reached only after the whole document fitted, so a failed run leaves an existing output
        // file untouched.
        if (outfile.empty() || outfile == "-")
            out << r.usfm;
        else
            writeFileAtomic(outfile, r.usfm);
    } catch (const GrammarError& e) {
        // Caught ahead of the general handler so that the message can name the grammar file as the
        // source.
        err << gramfile << ": " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace inkstave::validating
