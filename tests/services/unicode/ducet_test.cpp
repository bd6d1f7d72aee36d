#include "services/unicode/ducet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

using qs::get_sortkey;
using qs::strkey;

namespace {
// The first n runs of a sort key.
std::string runs(const std::string& key, int n)
{
    return strkey(get_sortkey(key, n));
}
std::string runs(const qs::DUCET& t, const std::string& text, int n, int mode = qs::NONIGNORE)
{
    return strkey(t.sortkey(text, n, mode));
}
} // namespace

TEST(Ducet, SortKeyBytes)
{
    EXPECT_EQ(strkey(get_sortkey("a")), "20B3.0000.0020.0000.0002.0000.0100.0000.0061");
    EXPECT_EQ(strkey(get_sortkey("A")), "20B3.0000.0020.0000.0008.0000.0100.0000.0041");
    EXPECT_EQ(get_sortkey(""), "");
    EXPECT_EQ(strkey(get_sortkey("ab", 1)), "20B3.20CD");
    EXPECT_EQ(strkey(get_sortkey("ab", 2)), "20B3.20CD.0000.0020.0020");
    // Raw bytes, big-endian.
    EXPECT_EQ(get_sortkey("a", 1), std::string("\x20\xB3", 2));
    // "a" and "A" differ only at the tertiary level.
    EXPECT_EQ(runs("a", 2), runs("A", 2));
    EXPECT_LT(get_sortkey("a"), get_sortkey("A"));
    EXPECT_LT(get_sortkey("A"), get_sortkey("b"));
    // Precomposed and decomposed text give one key.
    EXPECT_EQ(get_sortkey("\xC3\xA9"), get_sortkey("e\xCC\x81"));
}

TEST(Ducet, VariableWeighting)
{
    // Shifted: the hyphen drops out of the first three levels.
    EXPECT_NE(strkey(get_sortkey("co-op", 3, qs::SHIFTTRIM)), "");
    EXPECT_EQ(strkey(get_sortkey("co-op", 3, qs::SHIFTTRIM)), strkey(get_sortkey("coop", 3, qs::SHIFTTRIM)));
    EXPECT_NE(runs("co-op", 1), runs("coop", 1)); // non-ignorable: the hyphen has a primary
    EXPECT_NE(runs("co-op", 1).find("020D"), std::string::npos);
    // Fourth level of the shifted modes: the variable primary, FFFF or nothing.
    const auto shift = qs::get_ces("-a", qs::SHIFT);
    ASSERT_EQ(shift.size(), 2u);
    EXPECT_EQ(shift[0], (qs::LookupElement{0, 0, 0, 0x020D}));
    EXPECT_EQ(shift[1], (qs::LookupElement{0x20B3, 0x20, 2, 0xFFFF}));
    EXPECT_EQ(qs::get_ces("a", qs::SHIFTTRIM)[0].q, 0u);
    EXPECT_EQ(qs::get_ces("-", qs::BLANK)[0], qs::LookupElement{});
    EXPECT_EQ(qs::get_ces("a", qs::NONIGNORE)[0].bytes(), std::string("\x20\xB3\x00\x20\x00\x02\x01\x00\x00\x61", 10));
    // A mark after a variable character is ignorable too, in every shifted mode.
    for (int mode : {qs::BLANK, qs::SHIFT, qs::SHIFTTRIM}) {
        const auto ces = qs::get_ces("-\xCC\x81", mode); // hyphen, combining acute
        ASSERT_EQ(ces.size(), 2u);
        EXPECT_EQ(ces[1], qs::LookupElement{}) << mode;
    }
    // ... but not after a regular character.
    EXPECT_EQ(qs::get_ces("a\xCC\x81", qs::SHIFT)[1].s, 0x24);
}

TEST(Ducet, ImplicitWeights)
{
    // Ideographs the table lacks: one 32768-block orders by code point.
    auto ces = qs::get_ces("\xE4\xB8\x80"); // U+4E00
    ASSERT_EQ(ces.size(), 2u);
    EXPECT_EQ(ces[0].p, 0xFBC0);
    EXPECT_EQ(ces[1].p, 0xCE00);
    EXPECT_EQ(ces[0].s, 0);
    EXPECT_LT(get_sortkey("\xE4\xB8\x80", 1), get_sortkey("\xE4\xB8\x81", 1));
    auto ext = qs::get_ces("\xF0\xA0\x80\x80"); // U+20000
    EXPECT_EQ(ext[0].p, 0xFBC4);
    EXPECT_EQ(ext[1].p, 0x8000);
    // Ranges with their own base weight.
    auto tangut = qs::get_ces("\xF0\x97\x80\x81"); // U+17001
    EXPECT_EQ(tangut[0].p, 0xFB00);
    EXPECT_EQ(tangut[1].p, 0x8001);
}

TEST(Ducet, WordsInSeveralScriptsSort)
{
    const std::vector<std::string> want = {"\xC3\x84pfel" /* Äpfel */,
                                           "apple",
                                           "Apple",
                                           "co-op",
                                           "coop",
                                           "zebra",
                                           "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1" /* αλφα */,
                                           "\xCE\xB2\xCE\xB7\xCF\x84\xCE\xB1" /* βητα */,
                                           "\xD0\xB4\xD0\xBE\xD0\xBC" /* дом */,
                                           "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" /* שלום */,
                                           "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85" /* سلام */,
                                           "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8" /* नमस */,
                                           "\xE4\xB8\xAD\xE6\x96\x87" /* 中文 */};
    std::vector<std::string> words(want.rbegin(), want.rend());
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return get_sortkey(a) < get_sortkey(b); });
    EXPECT_EQ(words, want);
}

TEST(Ducet, Tailoring)
{
    auto t = qs::tailored("&c < ch");
    EXPECT_EQ(runs(*t, "ch", 1), "20E7.FCC3");
    EXPECT_EQ(strkey(t->sortkey("ch", 3)), "20E7.FCC3.0000.0020.0000.0002");
    EXPECT_LT(t->sortkey("cz"), t->sortkey("cha"));
    EXPECT_LT(t->sortkey("cha"), t->sortkey("d"));
    // The base table keeps its entries.
    EXPECT_EQ(qs::defaultDucet()->find(U"ch"), nullptr);
    EXPECT_LT(get_sortkey("cha"), get_sortkey("cz"));

    auto xy = qs::tailored("&a < x < y");
    EXPECT_EQ(runs(*xy, "x", 1), "20B3.FCC3");
    EXPECT_EQ(runs(*xy, "y", 1), "20B3.FCC4");

    // Secondary and tertiary differences count upwards from the level's start.
    const auto& sp = qs::defaultDucet()->specials();
    const uint16_t s0 = sp.at("last primary ignorable")[1];
    auto sec = qs::tailored("&d << x <<< X");
    char want[64];
    std::snprintf(want, sizeof want, "20FD.0000.0020.%04X", s0 + 1);
    EXPECT_EQ(runs(*sec, "x", 2), want);
    EXPECT_EQ(runs(*sec, "X", 3), runs(*sec, "x", 2) + ".0000.0002.0020");
    EXPECT_EQ(runs(*sec, "x", 2), runs(*sec, "X", 2));
}

TEST(Ducet, TailoringDigitsAsSecondaryDifferences)
{
    auto t = qs::tailored("&[first primary ignorable] << 0 << 1 << 2 << 3 << 4 << 5 << 6 << 7 << 8 << 9");
    EXPECT_EQ(runs(*t, "a1", 1), runs(*t, "a2", 1));
    EXPECT_EQ(runs(*t, "a1", 1), runs(*t, "a", 1));
    EXPECT_NE(runs(*t, "a1", 2), runs(*t, "a2", 2));
    EXPECT_LT(t->sortkey("a1"), t->sortkey("a2"));
    EXPECT_LT(t->sortkey("a9"), t->sortkey("b"));
    // Tailoring a tailored table.
    auto t2 = qs::tailored("&c < ch", t);
    EXPECT_EQ(runs(*t2, "a1", 1), runs(*t2, "a2", 1));
    EXPECT_EQ(runs(*t2, "ch", 1), "20E7.FCC3");
}

TEST(Ducet, TailoringSyntax)
{
    // Expansion, options, [before n], escapes, identity, prefixes of long keys.
    auto t = qs::tailored("[strength 2]&[before 1]b < x/e & d = \\& &c < chx");
    EXPECT_EQ(t->parameters().at("strength"), "2");
    EXPECT_EQ(qs::defaultDucet()->parameters().at("strength"), "3");
    EXPECT_EQ(runs(*t, "x", 1), "20CD.FCC3.211A"); // after b, expanded by e's weights
    EXPECT_EQ(runs(*t, "&", 1), runs(*t, "d", 1));
    ASSERT_NE(t->find(U"ch"), nullptr);
    EXPECT_EQ(runs(*t, "ch", 1), "20E7.218B"); // prefix: c then h
    EXPECT_EQ(runs(*t, "chx", 1), "20E7.FCC3");
    EXPECT_EQ(runs(*t, "chy", 1), "20E7.218B.239D");
    // Characters in hexadecimal: the same as written out.
    EXPECT_EQ(runs(*qs::tailored("&n < \\u00F1"), "\xC3\xB1", 3), runs(*qs::tailored("&n < \xC3\xB1"), "\xC3\xB1", 3));
    EXPECT_EQ(runs(*qs::tailored("&n < \\u00F1"), "\xC3\xB1", 1), "2237.FCC3");
}

// The default table is made once, on first use, from whichever thread.
TEST(Ducet, ConcurrentFirstUse)
{
    const std::vector<std::string> words = {"apple", "co-op", "\xC3\x84pfel", "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1"};
    std::vector<std::vector<std::string>> keys(8);
    std::vector<std::thread> threads;
    for (auto& k : keys)
        threads.emplace_back([&words, &k] {
            for (const auto& w : words)
                k.push_back(get_sortkey(w, 0, qs::SHIFTTRIM));
        });
    for (auto& t : threads)
        t.join();
    for (const auto& k : keys)
        EXPECT_EQ(k, keys[0]);
    EXPECT_EQ(keys[0][0], get_sortkey("apple", 0, qs::SHIFTTRIM));
}

TEST(Ducet, TableFiles)
{
    const auto& sp = qs::defaultDucet()->specials();
    EXPECT_EQ(sp.at("first variable"), (qs::Weights3{0x200, 0, 0}));
    EXPECT_GT(sp.at("last variable")[0], 0x200);
    EXPECT_GT(sp.at("first regular")[0], sp.at("last variable")[0]);
    EXPECT_LT(sp.at("last regular")[0], 0xFFF0);
    EXPECT_GT(sp.at("last primary ignorable")[1], 0x20);

    const auto dir = std::filesystem::temp_directory_path() / ("ducet-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "small.txt") << "@version 1\n0061 ; [.1000.0020.0002] # a\n002D ; [*0100.0020.0002]\n"
                                        "0063 0068 ; [.1001.0020.0002][.0000.0021.0002]\n";
    qs::DUCET small((dir / "small.txt").string());
    EXPECT_EQ(strkey(small.sortkey("a-", 1)), "1000.0100");
    EXPECT_EQ(strkey(small.sortkey("ch", 2)), "1001.0000.0020.0021");
    EXPECT_EQ(small.specials().at("last variable"), (qs::Weights3{0x100, 0x20, 2}));
    EXPECT_EQ(small.specials().at("first regular"), (qs::Weights3{0x1000, 0x20, 2}));
    std::ofstream(dir / "bad.txt") << "0061 ; [.1000.0020.0002]\n0062 ; [.10G0.0020.0002]\n";
    try {
        qs::DUCET bad((dir / "bad.txt").string());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
    EXPECT_THROW(qs::DUCET((dir / "missing.txt").string()), std::runtime_error);
    // A table made from entries: fixed specials, no file.
    qs::DUCET fromDict(std::unordered_map<std::u32string, qs::DucetEntry>{{U"a", {{{0x1234, 0x20, 2}}, false}}});
    EXPECT_EQ(strkey(fromDict.sortkey("a", 1)), "1234");
    EXPECT_EQ(fromDict.specials().at("last variable"), (qs::Weights3{0, 0, 0}));
    std::filesystem::remove_all(dir);
}
