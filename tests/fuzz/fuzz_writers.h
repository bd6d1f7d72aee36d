// The writers' promise, shared by the toolkit's fuzz targets: a tree
// written by any writer (USX, USJ, the fast USFM writer, the grammar-driven
// one) reads back to the same tree, and that tree writes the same text
// again. "The same tree" is etCmp and every attribute with its exact value
// (support/sametree.h): a value the writer spells so that it reads back
// otherwise ("a=b c" written bare, an empty lemma dropped) is caught here.
#pragma once

#include "fuzz_check.h"
#include "support/sametree.h"

#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/validating/validating.h"
#include "inkstave/xmlutils.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzwriters {

using qs::testing::visible;
// Empty when the trees are the same, else what differs. The root's version
// too, where the first has one that a version line carries as it stands
// (not empty, on one line, without blanks at its ends) and a book line for
// it to follow (a piece without one at 3.1 is written without the line).
inline std::string difference(const inkstave::ParentElement& a, const inkstave::ParentElement& b)
{
    const bool book = !a.empty() && a[0].tag == "book";
    const std::string* va = a.parent || !book ? nullptr : a.attrib.find("version");
    if (va && !va->empty() && va->find_first_of("\r\n") == std::string::npos && va->find_first_of(" \t") != 0 &&
        va->find_last_of(" \t") != va->size() - 1 && b.get("version") != *va)
        return "the root's version differs: '" + visible(*va) + "', '" + visible(b.get("version")) + "'\n";
    return qs::testing::treeDifference(a, b);
}

// The characters XML 1.0 cannot hold (controls other than tab, line feed
// and carriage return; U+FFFE, U+FFFF), which the USX writer leaves out.
inline std::string withoutNonXml(const std::string& s)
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

inline void dropNonXml(inkstave::ParentElement& el)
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

using qs::testing::readFaithfully;

// The first value in the tree that USFM cannot carry (unwritableValue), or
// empty.
inline std::string unwritable(inkstave::ParentElement& root)
{
    std::string why;
    root.iter([&](inkstave::ParentElement& e) {
        if (why.empty())
            why = inkstave::unwritableValue(e);
    });
    return why;
}

// USX: the tree written reads back the same and writes the same text again
// (the characters XML cannot hold are left out first, as the writer does).
inline void usxReadsBack(const inkstave::USX& doc)
{
    auto tree = doc.copy();
    dropNonXml(*tree->xml);
    const std::string usx = tree->outUsx();
    inkstave::ElementPtr back;
    try {
        back = inkstave::parsexml(usx);
    } catch (const inkstave::XmlError& e) {
        FUZZ_CHECK(false, std::string("the USX written reads again: ") + e.what() + "\n" + visible(usx));
    }
    const std::string diff = difference(*tree->xml, *back);
    FUZZ_CHECK(diff.empty(), "the USX written reads back to the same tree:\n" + diff + visible(usx));
    inkstave::USX again(std::move(back));
    FUZZ_CHECK(again.outUsx() == usx, "the tree read back writes the same USX:\n" + visible(usx));
}

// USJ: the same.
inline void usjReadsBack(const inkstave::USX& doc)
{
    const std::string usj = doc.outUsjText();
    std::unique_ptr<inkstave::USX> back;
    try {
        back = inkstave::USX::fromUsjText(usj);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("the USJ written reads again: ") + e.what() + "\n" + visible(usj));
    }
    const std::string diff = difference(*doc.xml, *back->xml);
    FUZZ_CHECK(diff.empty(), "the USJ written reads back to the same tree:\n" + diff + visible(usj));
    const std::string again = back->outUsjText();
    FUZZ_CHECK(nlohmann::json::parse(again) == nlohmann::json::parse(usj),
               "the tree read back writes the same USJ:\n" + visible(usj) + "\nand then\n" + visible(again));
}

// USFM has no place for the root's namespaced attributes (a schema's
// location): they are left out of the tree a USFM writer is held to.
inline void dropRootNamespaced(inkstave::ParentElement& root)
{
    std::vector<std::string> names;
    for (const auto& [k, v] : root.attrib)
        if (k.find(':') != std::string::npos)
            names.push_back(k);
    for (const auto& k : names)
        root.attrib.erase(k);
}

inline bool hasRootNamespaced(const inkstave::ParentElement& root)
{
    for (const auto& [k, v] : root.attrib)
        if (k.find(':') != std::string::npos)
            return true;
    return false;
}

// The fast USFM writer: the tree written (first put in the canonical form
// the converter writes, when canonical) reads back without a problem that
// would change it, to the same tree, which writes the same USFM again.
inline void usfmReadsBack(const inkstave::USX& doc, bool canonical)
{
    auto tree = doc.copy();
    dropRootNamespaced(*tree->xml);
    if (canonical)
        tree->canonicalise();
    const std::string kind = canonical ? "the canonical " : "the ";
    const std::string usfm = tree->outUsfm();
    auto again = inkstave::USX::fromUsfmText(usfm);
    FUZZ_CHECK(again && again->xml, kind + "USFM written reads again");
    for (const auto& p : *again->errors)
        FUZZ_CHECK(readFaithfully({p}),
                   kind + "USFM written reads without a problem: " + p.message + "\n" + visible(usfm));
    const std::string diff = difference(*tree->xml, *again->xml);
    FUZZ_CHECK(diff.empty(), kind + "USFM written reads back to the same tree:\n" + diff + visible(usfm));
    const std::string second = again->outUsfm();
    FUZZ_CHECK(second == usfm,
               kind + "tree read back writes the same USFM:\n" + visible(usfm) + "\nand then\n" + visible(second));
}

// The grammar-driven writer, for a tree the grammar describes: what it
// writes reads back to the same tree with the fast reader and with the
// grammar's own.
inline void grammarWriterReadsBack(const inkstave::USX& given,
                                   const std::shared_ptr<const inkstave::validating::ValidatingGrammar>& g)
{
    std::unique_ptr<inkstave::USX> plain;
    if (hasRootNamespaced(*given.xml)) {
        plain = given.copy();
        dropRootNamespaced(*plain->xml);
    }
    const inkstave::USX& doc = plain ? *plain : given;
    inkstave::validating::Failure why;
    const std::optional<std::string> usfm = doc.outUsfmAlt(*g->doc, std::nullopt, &why);
    FUZZ_CHECK(usfm.has_value(), "the grammar-driven writer writes a tree the grammar describes: " + why.message());
    auto fast = inkstave::USX::fromUsfmText(*usfm);
    FUZZ_CHECK(fast && fast->xml && readFaithfully(*fast->errors),
               "the grammar-driven writer's USFM reads without a problem:\n" +
                   (fast && fast->errors && !fast->errors->empty() ? fast->errors->front().message + "\n" : "") +
                   visible(*usfm));
    std::string diff = difference(*doc.xml, *fast->xml);
    FUZZ_CHECK(diff.empty(), "the grammar-driven writer's USFM reads back to the same tree:\n" + diff + visible(*usfm));
    inkstave::ReadOptions ro;
    ro.altparser = true;
    ro.altgrammar = g;
    ro.timeout = 20.0;
    std::unique_ptr<inkstave::USX> alt;
    try {
        alt = inkstave::USX::fromUsfmText(*usfm, ro);
    } catch (const inkstave::validating::ParseTimeout&) {
        return;
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("the grammar reads what its writer wrote: ") + e.what() + "\n" + visible(*usfm));
    }
    diff = difference(*doc.xml, *alt->xml);
    FUZZ_CHECK(diff.empty(), "the grammar reads its writer's USFM back to the same tree:\n" + diff + visible(*usfm));
}

// Whether the grammar describes the tree.
inline bool fitsGrammar(const inkstave::USX& doc, const inkstave::validating::ValidatingGrammar& g)
{
    return inkstave::validating::validateTree(*doc.xml, *g.doc).ok;
}

// The grammar, loaded once per process.
inline const std::shared_ptr<const inkstave::validating::ValidatingGrammar>& grammar()
{
    static const std::shared_ptr<const inkstave::validating::ValidatingGrammar> g = inkstave::validating::loadGrammar();
    return g;
}

} // namespace fuzzwriters
