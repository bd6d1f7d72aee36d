#include "services/book/changes.h"
#include "services/book/textcensus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// holds() answers exactly what a plain search answers, whatever the census
// short cuts (markers that stand once, prefixes, bytes that never occur).
TEST(TextCensus, HoldsAgreesWithSearch)
{
    const std::string text = "\\id GEN\n\\ide UTF-8\n\\h Genesis\n\\c 1\n\\p \\v 1 In the beginning\\f + \\fr 1:1 "
                             "\\ft Or 3 days\\f*\\w word\\w*  \xE2\x80\x80 end\n\\rem note\n\\v 2 more";
    const qs::TextCensus c(text);
    for (const std::string lit : {"\\id", "\\ide", "\\h\n", "\\h \n", "\\rem", "\\re", "\\sts", "\\f - ", "\\f + ",
                                  "\\w*", "\\ior*", "  ", "\xE2\x80\x80", "\\v 2", "\\v 3", "%", "\\", "\\ft Or"})
        EXPECT_EQ(c.holds(lit), text.find(lit) != std::string::npos) << lit;
}

TEST(TextCensus, CountsMarkersAndStars)
{
    const std::string text = "\\v 1 a\\f + \\ft x\\f* b \\+w y\\+w* 3*4 \\v 2";
    const qs::TextCensus c(text);
    EXPECT_EQ(c.count('*'), 3u);
    EXPECT_EQ(c.markerStars(), 2u); // "3*4" is no marker's star
    ASSERT_FALSE(c.markers().empty());
    EXPECT_EQ(c.markers()[0].name, "v");
    EXPECT_EQ(c.markers()[0].count, 2u);
    EXPECT_TRUE(c.hasMarkerPrefix("+w"));
    EXPECT_FALSE(c.hasMarkerPrefix("x"));
    EXPECT_FALSE(c.has('%'));
    // names longer than any table row, and more names than its rows
    std::string many = "\\" + std::string(700, 'z') + " x";
    for (int k = 0; k < 300; ++k)
        many += "\\n" + std::to_string(k) + (k % 2 ? "*" : " ");
    const qs::TextCensus d(many);
    EXPECT_EQ(d.markers().size(), 301u);
    EXPECT_EQ(d.markerPositions({std::string(700, 'z')}), std::vector<std::size_t>{0});
    EXPECT_EQ(d.markerStars(), 150u);
    EXPECT_TRUE(d.holds("\\n299*"));
}

// A rule whose quick test turns a text down leaves it as it is; once an
// earlier rule changes the text the census is taken again, so a later rule
// sees what the earlier one wrote.
TEST(TextCensus, RulesSeeTheTextAsChanged)
{
    qs::ChangeList rules(2);
    rules[0].pattern = inkstave::Regex("a");
    rules[0].replacement = std::string("\\\\zz ");
    rules[1].pattern = inkstave::Regex(R"(\\zz )");
    rules[1].replacement = std::string("Z");
    rules[1].mayChange = [](std::string_view, const qs::TextCensus& c) { return c.holds("\\zz"); };
    EXPECT_EQ(qs::runChanges(rules, "GEN", "xax"), "xZx");
    rules[0].pattern = inkstave::Regex("q");
    EXPECT_EQ(qs::runChanges(rules, "GEN", "xax"), "xax");
}

} // namespace

namespace {

void expectSameMarkers(const qs::TextCensus& a, const qs::TextCensus& b, const std::string& what)
{
    ASSERT_EQ(a.markers().size(), b.markers().size()) << what;
    for (std::size_t i = 0; i < a.markers().size(); ++i) {
        const auto &x = a.markers()[i], &y = b.markers()[i];
        EXPECT_EQ(x.name, y.name) << what;
        EXPECT_EQ(x.count, y.count) << what << " " << x.name;
        EXPECT_EQ(x.first, y.first) << what << " " << x.name;
        EXPECT_EQ(x.starred, y.starred) << what << " " << x.name;
        EXPECT_EQ(a.markerPositions({x.name}), b.markerPositions({y.name})) << what << " " << x.name;
    }
    EXPECT_EQ(a.markerStars(), b.markerStars()) << what;
}

// A census that follows edits knows what a census taken of the new text
// knows: markers whose names the edits cut, join, start or end, stars that
// come or go, edits side by side and at either end.
TEST(TextCensus, FollowsEdits)
{
    const std::string markerBytes = "\\\\\\ft*+ a\n", seqBytes = "\\cv  &*\xe2\x80\x80"
                                                                 "ft";
    std::string alphabet;
    std::uint32_t seed = 7;
    auto rnd = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto piece = [&](std::size_t len) {
        std::string s;
        for (std::size_t i = 0; i < len; ++i)
            s += alphabet[rnd(static_cast<std::uint32_t>(alphabet.size()))];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        // every fifth round with the bytes of the short sequences, whose
        // places the census knows before the edits
        alphabet = round % 5 == 4 ? seqBytes : markerBytes;
        const std::string old = piece(rnd(40));
        qs::TextCensus census(old);
        if (round % 5 == 4) { // (and only some followed: the others are found again when asked)
            census.placesOf(qs::TextCensus::Seq::TexSpecial);
            census.onlySeqs(rnd(16));
        }
        // every fourth round reads only the markers "f" and "ft" begin like
        // until a question about another widens it
        const bool only = round % 4 == 3;
        if (only) {
            census.readOnly({"f", "ft"});
            census.markerPositions({"ft"});
        } else
            census.markers();
        if (round % 2) // byte facts known before the edits follow them
            for (const char c : alphabet)
                census.count(static_cast<unsigned char>(c));
        else
            for (const char c : alphabet)
                census.has(static_cast<unsigned char>(c));
        std::vector<qs::TextCensus::Edit> edits;
        std::string now;
        std::size_t at = 0;
        while (at <= old.size() && rnd(3)) {
            const std::size_t start = at + rnd(static_cast<std::uint32_t>(old.size() - at + 1));
            const std::size_t end =
                start + rnd(static_cast<std::uint32_t>(std::min<std::size_t>(old.size() - start, 4) + 1));
            const std::string rep = piece(rnd(4));
            now += old.substr(at, start - at) + rep;
            edits.push_back({start, end, rep.size()});
            at = end;
            if (at == old.size() || rnd(2))
                break;
        }
        now += old.substr(std::min(at, old.size()));
        census.edited(now, edits);
        const qs::TextCensus fresh(now);
        if (only) {
            for (const std::string name : {"f", "ft", "ft*"})
                EXPECT_EQ(census.markerPositions({name}), fresh.markerPositions({name})) << now << " " << name;
        }
        expectSameMarkers(census, fresh, "\"" + old + "\" -> \"" + now + "\"");
        if (::testing::Test::HasFailure())
            return;
        for (const std::string lit : {"\\ft*", "\\f ", " a", "*"})
            EXPECT_EQ(census.holds(lit), fresh.holds(lit)) << now << " " << lit;
        for (const auto seq : {qs::TextCensus::Seq::ChapterOrVerse, qs::TextCensus::Seq::TwoSpaces,
                               qs::TextCensus::Seq::EnQuad, qs::TextCensus::Seq::TexSpecial})
            EXPECT_EQ(census.placesOf(seq), fresh.placesOf(seq)) << now;
        for (const char c : alphabet + "x")
            EXPECT_EQ(census.count(static_cast<unsigned char>(c)), fresh.count(static_cast<unsigned char>(c)))
                << now << " " << c;
    }
}

} // namespace

namespace {

// The whole-text scans, 32 places at a time with a tail one at a time, find
// what a byte-by-byte reading finds, wherever the places fall in the blocks.
TEST(TextCensus, ScansFindWhatAReadingFinds)
{
    std::uint32_t seed = 7;
    auto rnd = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const std::string alphabet = "\\cv 1 *%x\n\xc3\xa9\xd9\xe2\x80 &";
    for (int round = 0; round < 600; ++round) {
        std::string t;
        const std::size_t n = rnd(150);
        for (std::size_t i = 0; i < n; ++i)
            t += alphabet[rnd(static_cast<std::uint32_t>(alphabet.size()))];
        // the short sequences, found with the markers (of some names, or
        // of all) or alone, and the markers found with them
        auto reading = [&t](qs::TextCensus::Seq seq) {
            std::vector<std::uint32_t> at;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const std::string_view rest = std::string_view(t).substr(i);
                if (seq == qs::TextCensus::Seq::ChapterOrVerse ? rest.starts_with("\\c ") || rest.starts_with("\\v ")
                    : seq == qs::TextCensus::Seq::TwoSpaces    ? rest.starts_with("  ")
                    : seq == qs::TextCensus::Seq::EnQuad
                        ? rest.starts_with("\xe2\x80\x80")
                        : std::string_view("*%#$&^").find(t[i]) != std::string_view::npos)
                    at.push_back(static_cast<std::uint32_t>(i));
            }
            return at;
        };
        const qs::TextCensus plain(t);
        qs::TextCensus some(t), all(t);
        some.readOnly(
            std::make_shared<const qs::TextCensus::MarkerFilter>(std::vector<std::string_view>{"v", "x"}, true));
        all.readOnly(std::make_shared<const qs::TextCensus::MarkerFilter>(std::vector<std::string_view>{""}, true));
        EXPECT_EQ(some.markerPositions({"v"}), plain.markerPositions({"v"})) << t;
        EXPECT_EQ(all.markerPositions({"c"}), plain.markerPositions({"c"})) << t;
        for (const auto seq : {qs::TextCensus::Seq::ChapterOrVerse, qs::TextCensus::Seq::TwoSpaces,
                               qs::TextCensus::Seq::EnQuad, qs::TextCensus::Seq::TexSpecial}) {
            EXPECT_EQ(plain.placesOf(seq), reading(seq)) << t;
            EXPECT_EQ(some.placesOf(seq), reading(seq)) << t;
            EXPECT_EQ(all.placesOf(seq), reading(seq)) << t;
        }
        std::vector<std::size_t> want;
        // a note text's end, its bytes beyond ASCII and its digit places
        const std::size_t from = rnd(static_cast<std::uint32_t>(t.size() + 1));
        std::size_t end = t.find('\\', from);
        end = end == std::string::npos ? t.size() : end;
        bool wideWant = false;
        want.clear();
        for (std::size_t i = from; i < end; ++i) {
            const auto c = static_cast<unsigned char>(t[i]);
            const auto next = i + 1 < t.size() ? static_cast<unsigned char>(t[i + 1]) : 0;
            wideWant = wideWant || c >= 0x80;
            if ((c >= '0' && c <= '9' && (next == ' ' || next == '\n' || next >= 0x80)) || (c >= 0xC4 && c != 0xE2))
                want.push_back(i);
        }
        bool wide = false;
        std::vector<std::size_t> digits;
        EXPECT_EQ(qs::scanToBackslash(t, from, wide, digits), end) << t;
        EXPECT_EQ(wide, wideWant) << t;
        EXPECT_EQ(digits, want) << t;
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
