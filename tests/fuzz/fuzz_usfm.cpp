// Any byte sequence given as a USFM book yields a tree and a list of
// problems: no crash, hang or runaway memory. Oracle: what the toolkit
// writes reads back the same. The tree of a book read soundly (no problem
// but unknown markers) written as USFM reads again to an equal tree (etCmp)
// that writes the same USFM again, both as read and in the canonical form
// the converter writes by default. The tree written as USX reads again to
// an equal tree; only a book read with problems may hold a value the USX
// reader refuses (a verse without a number). The strict parser only ever
// raises its own error.
#include "fuzz_check.h"

#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/xmlutils.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A text for a message: control characters shown by their codes.
std::string visible(const std::string& s)
{
    std::string r;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\n') {
            static const char* const hex = "0123456789ABCDEF";
            r += "\\x";
            r += hex[u >> 4];
            r += hex[u & 15];
        } else {
            r += c;
        }
    }
    return r;
}

std::string differences(const inkstave::ParentElement& a, const inkstave::ParentElement& b, bool& equal)
{
    std::string diff;
    equal = inkstave::etCmp(a, b, true, false, [&](const std::string& s) { diff += s + "\n"; });
    return visible(diff);
}

// The characters XML 1.0 cannot hold (controls other than tab, line feed
// and carriage return; U+FFFE, U+FFFF), which the USX writer leaves out.
std::string withoutNonXml(const std::string& s)
{
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
            i += 2;
            continue;
        }
        r += s[i];
    }
    return r;
}

void dropNonXml(inkstave::ParentElement& el)
{
    el.iter([](inkstave::ParentElement& e) {
        if (e.text)
            e.text = withoutNonXml(*e.text);
        if (e.tail)
            e.tail = withoutNonXml(*e.tail);
        for (std::size_t i = 0; i < e.attrib.size(); ++i) {
            const std::string name = e.attrib[i].first;
            e.attrib.set(name, withoutNonXml(e.attrib[i].second));
        }
    });
}

// The tree written as USFM reads back to an equal tree, and that tree
// writes the same USFM; canonical: the tree written is first put in
// canonical form, as the converter writes it.
void usfmReadsBack(const inkstave::USX& doc, bool canonical)
{
    auto tree = doc.copy();
    if (canonical)
        tree->canonicalise();
    const std::string usfm = tree->outUsfm();
    auto again = inkstave::USX::fromUsfmText(usfm);
    FUZZ_CHECK(again && again->xml, "the USFM written reads again");
    bool equal = false;
    const std::string diff = differences(*tree->xml, *again->xml, equal);
    FUZZ_CHECK(equal, std::string(canonical ? "the canonical " : "the ") +
                          "USFM written reads back to an equal tree:\n" + diff + visible(usfm));
    const std::string second = again->outUsfm();
    FUZZ_CHECK(second == usfm, std::string(canonical ? "the canonical " : "the ") +
                                   "tree read back writes the same USFM:\n" + visible(usfm) + "\nand then\n" +
                                   visible(second));
}

// The first value in the tree that USFM cannot carry (unwritableValue),
// or empty.
std::string unwritable(inkstave::ParentElement& root)
{
    std::string why;
    root.iter([&](inkstave::ParentElement& e) {
        if (why.empty())
            why = inkstave::unwritableValue(e);
    });
    return why;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = inkstave::USX::fromUsfmText(text);
    FUZZ_CHECK(doc && doc->xml && doc->errors, "reading USFM gives a document with a problem list");
    for (const auto& p : *doc->errors)
        FUZZ_CHECK(!p.message.empty(), "every problem has a message (at " + p.ref + ")");

    auto tree = doc->copy();
    dropNonXml(*tree->xml);
    const std::string usx = tree->outUsx();
    inkstave::ElementPtr back;
    try {
        back = inkstave::parsexml(usx, inkstave::ParentElement::factory(), inkstave::unwritableValue);
    } catch (const inkstave::XmlError& e) {
        FUZZ_CHECK(!doc->errors->empty(), std::string("the USX written reads again: ") + e.what() + "\n" + usx);
    }
    if (back) {
        bool equal = false;
        const std::string diff = differences(*tree->xml, *back, equal);
        FUZZ_CHECK(equal, "the USX written reads back to an equal tree:\n" + diff + visible(usx));
    }

    // A value USFM cannot carry (a verse without a number) comes only from
    // a book whose reading reported it. The writer's promise holds for what
    // was read soundly: a book whose only problems are unknown markers
    // (kept as milestones); where the reader had to guess (an attribute
    // list that does not end, text where none may stand), it may not.
    const std::string why = unwritable(*doc->xml);
    FUZZ_CHECK(why.empty() || !doc->errors->empty(), "a value USFM cannot carry was read without a problem: " + why);
    bool sound = true;
    for (const auto& p : *doc->errors)
        sound = sound && p.message.rfind("Unknown tag", 0) == 0;
    if (sound) {
        FUZZ_CHECK(why.empty(), "a book read soundly holds a value USFM cannot carry: " + why);
        usfmReadsBack(*doc, false);
        usfmReadsBack(*doc, true);
    }

    auto again = inkstave::USX::fromUsfmText(doc->outUsfm());
    inkstave::canonicalise(*again->xml);
    inkstave::regularise(*again->xml);
    inkstave::clear_empties(*again->xml);
    inkstave::ParserOptions strict;
    strict.strict = true;
    try {
        inkstave::USFMParser(text, strict).parse();
    } catch (const inkstave::UsfmError&) {
    }
    return 0;
}
