// The element tree that holds every scripture document (USX elements), with
// its navigation, the reading of XML through expat, the writer with its
// escaping and the indentation pass.
#pragma once

#include "inkstave/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkstave {

// Extra data a position may carry; a higher layer derives from it (for the
// scripture reference in force at an element) and hangs it on a Pos.
struct PosExtra {
    virtual ~PosExtra() = default;
};

// A source position: line l and column c (code points), both from 0. A
// position with l < 0 is "absent" (elements read from XML have none).
struct Pos {
    int32_t l = -1;
    int32_t c = -1;
    std::shared_ptr<const PosExtra> extra;

    Pos() = default;
    Pos(int32_t line, int32_t col) : l(line), c(col) {}
    bool valid() const { return l >= 0; }
    explicit operator bool() const { return valid(); }
    // "l:c"
    std::string str() const;
    // "Pos(l:c)"
    std::string repr() const;
    bool operator==(const Pos& o) const { return l == o.l && c == o.c; }
};

// A compact position for the text slots of an element (line and column, or
// absent when l < 0).
struct TextPos {
    int32_t l = -1;
    int32_t c = -1;
    TextPos() = default;
    TextPos(int32_t line, int32_t col) : l(line), c(col) {}
    bool valid() const { return l >= 0; }
    Pos pos() const { return Pos(l, c); }
    bool operator==(const TextPos& o) const { return l == o.l && c == o.c; }
};

namespace detail {
// The first block of an element's attribute list (two attributes) comes
// from a small store per thread, as elements do (xmlutils.cpp).
void* takeAttribBlock(std::size_t bytes);
void giveAttribBlock(void* p, std::size_t bytes) noexcept;
template <class T> struct AttribAllocator {
    using value_type = T;
    AttribAllocator() = default;
    template <class U> AttribAllocator(const AttribAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(takeAttribBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { giveAttribBlock(p, n * sizeof(T)); }
    template <class U> bool operator==(const AttribAllocator<U>&) const noexcept { return true; }
};
} // namespace detail

// Attributes in insertion order (that order is the order of writing). A name
// that begins with a blank is private: kept in the tree, never written.
class Attribs {
public:
    using Item = std::pair<std::string, std::string>;
    Attribs() = default;
    Attribs(std::initializer_list<Item> items);
    Attribs(const Attribs& o) : items_(o.items_) {}
    Attribs(Attribs&&) noexcept = default;
    Attribs& operator=(const Attribs& o);
    Attribs& operator=(Attribs&&) noexcept = default;

    const std::string* find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // The value, or def when absent.
    std::string get(std::string_view name, std::string_view def = {}) const;
    // Replaces the value in place or appends a new attribute.
    void set(std::string_view name, std::string value);
    bool erase(std::string_view name);
    void clear()
    {
        items_.clear();
        index_.reset();
    }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const Item& operator[](std::size_t i) const { return items_[i]; }
    bool operator==(const Attribs& o) const { return items_ == o.items_; }

private:
    std::vector<Item, detail::AttribAllocator<Item>> items_;
    // Long lists (hostile input) look names up through a hash index, built
    // on first need, so that setting n attributes stays linear.
    static constexpr std::size_t kIndexFrom = 16;
    mutable std::unique_ptr<std::unordered_multimap<std::size_t, std::size_t>> index_;
    const Item* lookup(std::string_view name) const;
};

class ParentElement;
using ElementPtr = std::unique_ptr<ParentElement>;
// Makes an element: tag, attributes, parent, position. The parent is only
// recorded, the element is not placed.
using ElementFactory = std::function<ElementPtr(std::string_view, Attribs, ParentElement*, const Pos&)>;

// One element of a USX tree. The tree owns its children (unique_ptr); each
// child points back to its parent with a plain pointer.
class ParentElement {
public:
    ParentElement(std::string_view tag, Attribs attrib = {}, ParentElement* parent = nullptr, Pos pos = {});
    virtual ~ParentElement();
    ParentElement(const ParentElement&) = delete;
    ParentElement& operator=(const ParentElement&) = delete;

    // Elements come from a small store per thread: a book's elements are
    // made and let go by the ten thousand, and the store hands the memory
    // of those let go to the next ones (a derived type's, of another size,
    // comes from the heap).
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    // A new element of this element's own type (used by makeelement and copy).
    virtual ElementPtr create(std::string_view tag, Attribs attrib, ParentElement* parent, const Pos& pos) const;
    // The factory that makes plain ParentElements.
    static ElementFactory factory();

    std::string tag;
    Attribs attrib;
    std::optional<std::string> text;
    std::optional<std::string> tail;
    ParentElement* parent = nullptr;
    Pos pos;
    TextPos textpos; // where text began in the USFM source (absent otherwise)
    TextPos tailpos; // where tail began in the USFM source

    // Children.
    std::size_t size() const { return children_.size(); }
    bool empty() const { return children_.empty(); }
    ParentElement& operator[](std::size_t i) const { return *children_[i]; }
    ParentElement* child(std::size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
    ParentElement* lastChild() const { return children_.empty() ? nullptr : children_.back().get(); }
    const std::vector<ElementPtr>& children() const { return children_; }

    // Adds a last child; sets its parent only when it has none.
    ParentElement* append(ElementPtr child);
    // Inserts at index i (clamped); like append, sets the parent only when it
    // has none.
    ParentElement* insert(std::size_t i, ElementPtr child);
    // Takes the child out of this element and hands it back; its parent link
    // is cleared so that it never points at a tree that no longer holds it.
    ElementPtr remove(ParentElement* child);
    ElementPtr removeAt(std::size_t i);
    // Removes and returns all children (from index i on).
    std::vector<ElementPtr> takeChildren(std::size_t from = 0);

    // A new element of this type with parent = this (not placed) and the given
    // position or else this element's.
    ElementPtr makeelement(std::string_view tag, Attribs attrib, const Pos* p = nullptr) const;
    // Copy of this element. With children: deep copies of them (a child has
    // exactly one owner, so a copy cannot share it), each with the new element
    // as its parent. textpos and tailpos are not copied.
    ElementPtr copy(ParentElement* newparent = nullptr, const ElementFactory* factory = nullptr,
                    bool withChildren = true) const;

    // (index among parent's children, parent), or (-1, nullptr).
    std::pair<int, ParentElement*> getindex() const;
    // Index of a child; std::invalid_argument when it is not a child.
    std::size_t index(const ParentElement* child) const;
    ParentElement* getprevious() const;
    ParentElement* getnext() const;
    ParentElement* getnext_sibling() const;
    ParentElement* getprevious_sibling() const;
    // Insert just before / after this element under its parent, setting the
    // parent; nothing happens (the element is dropped) without a parent.
    ParentElement* addprevious(ElementPtr el);
    ParentElement* addnext(ElementPtr el);
    ParentElement* getparent() const { return parent; }

    std::string get(std::string_view name, std::string_view def = {}) const { return attrib.get(name, def); }
    void set(std::string_view name, std::string value) { attrib.set(name, std::move(value)); }
    const std::string* style() const { return attrib.find("style"); }

    // "tag[@a="x" @b="y"]"
    std::string display() const;
    // "/root[...]/para[...]"
    std::string path() const;

    // Depth-first pre-order walk of this element and its descendants.
    template <class F> void iter(F&& fn);

private:
    std::vector<ElementPtr> children_;
};

template <class F> void ParentElement::iter(F&& fn)
{
    std::vector<ParentElement*> todo{this};
    while (!todo.empty()) {
        ParentElement* e = todo.back();
        todo.pop_back();
        fn(*e);
        for (std::size_t i = e->children_.size(); i-- > 0;)
            todo.push_back(e->children_[i].get());
    }
}

class XmlError : public Error {
public:
    using Error::Error;
};

// Reads a whole XML document; every element made by the factory (default:
// ParentElement). Character data is kept exactly. Malformed XML, and a
// document that declares entities, raises XmlError with the parser's
// message, line and column; no DTD outside the document is read.
// check, when given, sees each element once its start tag is read (its
// attributes set) and again once its end tag is (its content read): a
// message it gives refuses the document (XmlError with the message and the
// place of the element's start tag).
using ElementCheck = std::function<std::string(const ParentElement&)>;
ElementPtr parsexml(std::string_view xml, const ElementFactory& factory = ParentElement::factory(),
                    const ElementCheck& check = {});
ElementPtr parsexmlFile(const std::string& path, const ElementFactory& factory = ParentElement::factory());

// Whether s is an XML name of ASCII characters (a letter, "_" or ":", then
// also digits, "-" and "."): what USX elements and attributes are called,
// and what every XML reader takes.
bool isAsciiXmlName(std::string_view s);

// Appends the declaration line, the serialised tree and a final newline.
void writexml(std::string& out, const ParentElement& root);
// Serialises one element (and its tail).
void serialise(std::string& out, const ParentElement& el);
// An element written in pieces: its start tag and text, its children one by
// one through serialise, then its end tag and tail. The same text as
// serialise for an element that has children or text.
void serialiseStart(std::string& out, const ParentElement& el);
void serialiseEnd(std::string& out, const ParentElement& el);

// & < > " ' escaped, carriage return as a character reference (a raw one
// reads back as a line feed), characters that XML 1.0 forbids dropped.
std::string usfmToUsxEscapes(std::string_view s);
// As usfmToUsxEscapes, and tab, line feed and carriage return as character
// references, so that attribute values survive re-reading.
std::string attribEscapes(std::string_view s);

// Indents the tree in place by rewriting tails before block elements.
void prettyxml(ParentElement& el, ParentElement* last = nullptr, const std::string& indent = {}, int width = 2);

// True for null, empty, or only spaces, tabs and newlines (not CR).
bool isempty(const std::optional<std::string>& s);
bool isempty(std::string_view s);
inline bool isempty(const std::string& s)
{
    return isempty(std::string_view(s));
}
inline bool isempty(const char* s)
{
    return isempty(std::string_view(s));
}
// Whether s is an XML name (element or attribute name), so that an element
// or attribute named by it can be written as well-formed XML.
bool isXmlName(std::string_view s);

// isin: whether text is not empty; else whether tail is not empty.
bool hastext(const ParentElement& el, bool isin);

} // namespace inkstave
