/*
 * Checks the Unicode character database: property lookup, search by value, normalisation, and
 * building a table from XML, zipped XML or text files. Most tests share one process-wide table,
 * reached through ucd(), which throws if that table is empty. Its contents are compared with
 * hand-picked values, with the Unicode conformance file and with ICU as independent sources. The
 * build tests make their own small tables from a test file or from damaged input written to the
 * temporary folder, and remove what they wrote at the end.
 */
#include "services/unicode/ucd.h"
#include "services/unicode/ucdbuild.h"
#include "support/tempdir.h"

#include "inkstave/text.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <zip.h>

namespace fs = std::filesystem;
using inkstave::fromU32;
using qs::get_ucd;

namespace {

// Turns a field such as "0041 030A" into two characters. A word that does not start with a
// hexadecimal number makes stoul throw, which fails the test.
std::u32string hexText(std::string_view s)
{
    std::u32string out;
    for (const auto& w : inkstave::splitWs(s))
        out.push_back(static_cast<char32_t>(std::stoul(w, nullptr, 16)));
    return out;
}

// Lets an expected value be written as code points where the property lookup returns UTF-8.
std::string utf8(std::initializer_list<char32_t> cps)
{
    return fromU32(std::u32string(cps));
}

// An absent database file gives an empty table rather than an error, so the check here turns it
// into one message naming the path instead of many puzzling mismatches.
const qs::UCD& ucd()
{
    const auto& u = qs::defaultUcd();
    if (u.empty())
        throw std::runtime_error("no character database at " + qs::UCD::defaultFile());
    return u;
}

} // namespace

TEST(Ucd, PropertiesOfTheDefaultTable)
{
    EXPECT_EQ(get_ucd(0x41, "sc"), "Latn");
    // With true as the third argument an enumerated property comes back as its index into enums()
    // instead of as the value's name.
    const int idx = std::get<int>(ucd().get(0x41, "sc", true));
    EXPECT_EQ(ucd().enums("sc").at(idx), "Latn");
    EXPECT_EQ(ucd().enumstr("sc", idx), "Latn");
    // An index beyond the list, or a property that is not enumerated, like na, falls back to the
    // number in decimal.
    EXPECT_EQ(ucd().enumstr("sc", 100000), "100000");
    EXPECT_EQ(ucd().enumstr("na", 1), "1");
    // Names of ideographs contain their own code point. The next check takes the last character of
    // its block, where an error at the end of the range would show.
    EXPECT_EQ(get_ucd(0x3400, "na"), "CJK UNIFIED IDEOGRAPH-3400");
    EXPECT_EQ(get_ucd(0x2A6DF, "na"), "CJK UNIFIED IDEOGRAPH-2A6DF");
    EXPECT_EQ(get_ucd(0xF900, "na"), "CJK COMPATIBILITY IDEOGRAPH-F900");
    // Syllables count from U+AC00, with 28 finals for each vowel and 588 syllables for each
    // initial. AC01 is offset 1: first initial, first vowel, final 1. D7A3 is offset 11171 = 18 *
    // 588 + 20 * 28 + 27, the last of each.
    EXPECT_EQ(get_ucd(0xAC01, "na"), "HANGUL SYLLABLE GAG");
    EXPECT_EQ(get_ucd(0xD7A3, "na"), "HANGUL SYLLABLE HIH");
    // The decomposition is complete, down to three single letters, not the shorter syllable plus a
    // final.
    EXPECT_EQ(get_ucd(0xAC01, "dm"), utf8({0x1100, 0x1161, 0x11A8}));
    EXPECT_EQ(get_ucd(0x05D0, "na"), "HEBREW LETTER ALEF");
    EXPECT_EQ(get_ucd(0x0000, "na"), "");
    EXPECT_EQ(get_ucd(0x0301, "ccc"), "230");
    EXPECT_EQ(get_ucd(0x00C5, "dt"), "can");
    EXPECT_EQ(get_ucd(0x00C5, "dm"), utf8({0x41, 0x30A}));
    EXPECT_EQ(get_ucd(0x00DF, "uc"), "SS");
    // The full uppercase of U+00DF is two letters, so uc has a value. The one-character mapping
    // suc is empty, which means the character maps to itself.
    EXPECT_EQ(get_ucd(0x00DF, "suc"), "");
    EXPECT_EQ(get_ucd(0x0041, "lc"), "a");
    EXPECT_EQ(get_ucd(0x0028, "bmg"), ")");
    EXPECT_EQ(get_ucd(0x0028, "bpt"), "o");
    EXPECT_EQ(get_ucd(0x0628, "jg"), "Beh");
    EXPECT_EQ(get_ucd(0x0628, "jt"), "D");
    EXPECT_EQ(get_ucd(0x0041, "blk"), "ASCII");
    EXPECT_EQ(get_ucd(0x00BD, "nv"), "1/2");
    EXPECT_EQ(get_ucd(0x4E09, "nv"), "3"); // from the ideograph numeric values
    EXPECT_EQ(get_ucd(0x1100, "JSN"), "G");
    EXPECT_EQ(get_ucd(0x0041, "Alpha"), "Y");
    EXPECT_EQ(get_ucd(0x0031, "Alpha"), "N");
    EXPECT_EQ(get_ucd(0x0958, "Comp_Ex"), "Y");
    EXPECT_EQ(get_ucd(0x0958, "CE"), "Y");
    // U+2126 decomposes to one single character, which keeps it from being composed again without
    // being listed under CE.
    EXPECT_EQ(get_ucd(0x2126, "CE"), "N");
    EXPECT_EQ(get_ucd(0x0344, "NFC_QC"), "N");
    EXPECT_EQ(get_ucd(0x0301, "NFC_QC"), "M");
    EXPECT_EQ(std::get<bool>(ucd().get(0x0020, "WSpace")), true);
    // The value may name several scripts, so only the presence of this one is checked.
    EXPECT_NE(get_ucd(0x0964, "scx").find("Deva"), std::string::npos);
    // Every field is filled from the sources for some character (noncharacters
    // are not characters of the table, so NChar is never set).
    for (auto name : qs::ucdfields::kBinary)
        EXPECT_EQ(ucd().findall(name, "Y").empty(), name == std::string_view("NChar")) << name;
    for (auto name : qs::ucdfields::kEnum)
        EXPECT_GT(ucd().enums(name).size(), 1u) << name;
}

TEST(Ucd, LookupFailures)
{
    // get_ucd answers a failed lookup with an empty string, while get on the table throws; both
    // ways are checked here.
    EXPECT_EQ(get_ucd(0x0378, "sc"), "");
    EXPECT_EQ(get_ucd(0x110000, "sc"), "");
    EXPECT_EQ(get_ucd(0xD800, "gc"), ""); // surrogates are not characters
    try {
        ucd().get(0x0378, "sc");
        FAIL();
    } catch (const qs::UcdLookupError& e) {
        // The code point is written in hexadecimal with at least four digits.
        EXPECT_STREQ(e.what(), "Undefined codepoint 0378");
    }
    try {
        ucd().get(0x41, "nosuch");
        FAIL();
    } catch (const qs::UcdLookupError& e) {
        EXPECT_STREQ(e.what(), "Unknown key: nosuch");
    }
    // A value that does not exist is no error for a search, just an empty result.
    EXPECT_TRUE(ucd().findall("sc", "Nosuch").empty());
}

TEST(Ucd, Findall)
{
    auto hebr = ucd().findall("sc", "Hebr");
    ASSERT_FALSE(hebr.empty());
    EXPECT_TRUE(std::is_sorted(hebr.begin(), hebr.end()));
    EXPECT_EQ(hebr.front(), 0x0591u);
    EXPECT_NE(std::find(hebr.begin(), hebr.end(), 0x05D0), hebr.end());
    // The search compares the whole value of uc. U+0061 is the only character whose uppercase is
    // "A"; the letter A itself is not found.
    auto lower = ucd().findall("uc", "A");
    EXPECT_EQ(lower, (std::vector<char32_t>{0x61}));
    auto ws = qs::find_ucd("WSpace", "Y");
    EXPECT_NE(std::find(ws.begin(), ws.end(), 0x3000), ws.end());
    EXPECT_EQ(ucd().findall("na", "LATIN SMALL LETTER A"), (std::vector<char32_t>{0x61}));
}

TEST(Ucd, NormalisationCases)
{
    const auto& u = ucd();
    // Each row gives the input and both expected forms. In a, U+0301, U+0323 the marks have
    // classes 230 and 220, so decomposing puts U+0323 first; composing then joins it with a to
    // U+1EA1 and leaves U+0301 over. U+0958 is excluded from composition, so its NFC stays at two
    // characters, and U+2126 turns into U+03A9 for good.
    struct Case {
        std::u32string in;
        std::u32string nfd, nfc;
    } cases[] = {
        {U"\u00C5", U"\u0041\u030A", U"\u00C5"},
        {U"\uAC00", U"\u1100\u1161", U"\uAC00"},
        {U"\uD7A3", U"\u1112\u1175\u11C2", U"\uD7A3"},
        {U"\u1100\u1161\u11A8", U"\u1100\u1161\u11A8", U"\uAC01"},
        {U"\u0061\u0301\u0323", U"\u0061\u0323\u0301", U"\u1EA1\u0301"},
        {U"\u0958", U"\u0915\u093C", U"\u0915\u093C"},
        {U"\u2126", U"\u03A9", U"\u03A9"},
        {U"\u03A9", U"\u03A9", U"\u03A9"},
        {U"\u0301a", U"\u0301a", U"\u0301a"}, // no starter to join
        {U"", U"", U""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u.nfd(c.in), c.nfd) << qs::struni(fromU32(c.in));
        EXPECT_EQ(u.nfc(c.in), c.nfc) << qs::struni(fromU32(c.in));
    }
    // The second argument adds compatibility mappings. The ligature U+FB01 has only such a
    // mapping, so it stays whole without the flag.
    EXPECT_EQ(u.nfd(std::u32string(U"\uFB01"), true), U"fi");
    EXPECT_EQ(u.nfd(std::u32string(U"\uFB01")), U"\uFB01");
    EXPECT_EQ(u.nfc(std::u32string(U"\uFB01"), true), U"fi");
    EXPECT_EQ(u.nfd(std::u32string(U"a"), true), U"a");
}

TEST(Ucd, NormalizeAndQuickCheck)
{
    const auto& u = ucd();
    const std::string composed = utf8({0xC5}), decomposed = utf8({0x41, 0x30A});
    EXPECT_TRUE(u.isnormalized(U"\u00C5", "NFC"));
    EXPECT_FALSE(u.isnormalized(U"\u00C5", "NFD"));
    EXPECT_FALSE(u.isnormalized(U"a\u0301\u0323", "NFD")); // marks out of order
    EXPECT_TRUE(u.isnormalized(U"", "NFD"));
    // The name of the form may be in lower case.
    EXPECT_EQ(u.normalize(decomposed, "nfc"), composed);
    EXPECT_EQ(u.normalize(composed, "NFD"), decomposed);
    EXPECT_EQ(u.normalize(composed, "NFC"), composed);
    // An unknown form returns the text unchanged and raises no error.
    EXPECT_EQ(u.normalize(composed, "NFX"), composed);
    EXPECT_EQ(u.normalize(utf8({0xFB01}), "NFKC"), "fi");
    // normal_ucd composes when no form is named.
    EXPECT_EQ(qs::normal_ucd(decomposed), composed);
    EXPECT_EQ(qs::struni(composed + "a"), "00C5 0061");
}

// Every line of the conformance file, and every other code point unchanged.
TEST(Ucd, ConformanceFile)
{
    const auto& u = ucd();
    const std::string dir = QS_UNICODE_SOURCE;
    std::string text;
    // The source folder may hold the file plain or compressed; the plain one is preferred.
    if (fs::exists(dir + "/NormalizationTest.txt"))
        text = qs::testing::readFile(dir + "/NormalizationTest.txt");
    else
        text = qs::bz2Decompress(qs::testing::readFile(dir + "/NormalizationTest.txt.bz2"));
    ASSERT_FALSE(text.empty());
    std::istringstream in(text);
    std::string line;
    // Both loops stop after 20 failures, as one broken rule could otherwise report thousands of
    // lines.
    int lineNo = 0, checked = 0, failures = 0;
    bool part1 = false;
    std::set<char32_t> listed;
    while (std::getline(in, line) && failures < 20) {
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '@') {
            // Part 1 of the file lists single characters that some form changes. Any other section
            // heading switches the flag off again.
            part1 = inkstave::startsWith(line, "@Part1");
            continue;
        }
        auto f = inkstave::split(line, ";");
        // The five fields are the source, NFC, NFD, NFKC and NFKD. More may follow from the
        // comment at the end of the line, so the count is a minimum.
        ASSERT_GE(f.size(), 5u) << "line " << lineNo;
        std::u32string c[5];
        for (int i = 0; i < 5; ++i)
            c[i] = hexText(f[i]);
        // Remembers the character so that the loop over the remaining code points leaves it out.
        if (part1)
            listed.insert(c[0][0]);
        // Counts a failure as well as reporting it, because the loops look at the counter to know
        // when to stop.
        auto expect = [&](const std::u32string& got, const std::u32string& want, const char* what) {
            if (got != want) {
                ++failures;
                ADD_FAILURE() << "line " << lineNo << " " << what << ": got " << qs::struni(fromU32(got)) << " want "
                              << qs::struni(fromU32(want));
            }
        };
        // Source, NFC and NFD are canonically equal, so all three must lead to columns 1 and 2.
        // This also shows that normalising twice changes nothing.
        for (int i = 0; i < 3; ++i) {
            expect(u.nfc(c[i]), c[1], "NFC");
            expect(u.nfd(c[i]), c[2], "NFD");
        }
        // The compatibility columns are already free of compatibility characters, so their
        // canonical forms are the columns themselves.
        for (int i = 3; i < 5; ++i) {
            expect(u.nfc(c[i]), c[3], "NFC");
            expect(u.nfd(c[i]), c[4], "NFD");
        }
        // With compatibility mappings all five columns come together in the last two.
        for (int i = 0; i < 5; ++i) {
            expect(u.nfc(c[i], true), c[3], "NFKC");
            expect(u.nfd(c[i], true), c[4], "NFKD");
        }
        ++checked;
    }
    // Guards against passing because nothing was read, for example when the file is cut short.
    EXPECT_GT(checked, 18000);
    // Without this list the next loop would report each character that is meant to change.
    ASSERT_GT(listed.size(), 1000u);
    for (char32_t cp = 0; cp < 0x110000 && failures < 20; ++cp) {
        // Surrogates are not characters, and the listed ones were checked above.
        if ((cp >= 0xD800 && cp < 0xE000) || listed.count(cp))
            continue;
        std::u32string s(1, cp);
        if (u.nfc(s) != s || u.nfd(s) != s || u.nfc(s, true) != s || u.nfd(s, true) != s) {
            ++failures;
            ADD_FAILURE() << "U+" << qs::cpHex(cp) << " changed by normalisation";
        }
    }
}

// ICU as an independent oracle for the script and category of every
// assigned code point.
TEST(Ucd, AgreesWithIcuOnScriptAndCategory)
{
    const auto& u = ucd();
    // Indexed by the number u_charType returns, so the order has to follow ICU's category values:
    // 1 is Lu, 2 is Ll, and so on.
    static const char* kGc[] = {"Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd",
                                "Nl", "No", "Zs", "Zl", "Zp", "Cc", "Cf", "Co", "Cs", "Pd",
                                "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf"};
    int mismatches = 0;
    for (UChar32 cp = 0; cp < 0x110000 && mismatches < 20; ++cp) {
        const int8_t type = u_charType(cp);
        // The table holds neither unassigned code points nor surrogates, so there is nothing to
        // compare.
        if (type == U_UNASSIGNED || type == U_SURROGATE)
            continue;
        UErrorCode err = U_ZERO_ERROR;
        const std::string want = uscript_getShortName(uscript_getScript(cp, &err));
        if (get_ucd(cp, "sc") != want || get_ucd(cp, "gc") != kGc[type]) {
            ++mismatches;
            ADD_FAILURE() << "U+" << qs::cpHex(cp) << " sc " << get_ucd(cp, "sc") << " (ICU " << want << ") gc "
                          << get_ucd(cp, "gc") << " (ICU " << kGc[type] << ")";
        }
        // The increment stands in the condition on purpose. It runs only after a mismatch, and as
        // its result is above zero the branch is then taken.
        if (static_cast<int>(u_getCombiningClass(cp)) != u.ccc(cp) && ++mismatches)
            ADD_FAILURE() << "U+" << qs::cpHex(cp) << " ccc " << u.ccc(cp);
    }
}

// ICU again, for every binary and enumerated property it knows under the
// same short name (value names compared without regard to case).
TEST(Ucd, AgreesWithIcuOnOtherProperties)
{
    const auto& u = ucd();
    std::vector<std::pair<std::string_view, UProperty>> binary, enumerated;
    for (auto name : qs::ucdfields::kBinary) {
        // ICU needs a terminated string, hence the copy. For a name it does not know it returns a
        // value outside the ranges tested below, so that property is left out.
        UProperty p = u_getPropertyEnum(std::string(name).c_str());
        if (p >= UCHAR_BINARY_START && p < UCHAR_BINARY_LIMIT)
            binary.emplace_back(name, p);
    }
    for (auto name : qs::ucdfields::kEnum) {
        UProperty p = u_getPropertyEnum(std::string(name).c_str());
        // ccc is compared as a number in the previous test; here values are compared by name.
        if (p >= UCHAR_INT_START && p < UCHAR_INT_LIMIT && name != "ccc")
            enumerated.emplace_back(name, p);
    }
    // Makes sure the matching by name found enough properties, as with empty lists the loops would
    // compare nothing.
    EXPECT_GT(binary.size(), 45u);
    EXPECT_GT(enumerated.size(), 10u);
    int mismatches = 0;
    // Ends before planes 15 and 16, which are for private use.
    for (UChar32 cp = 0; cp < 0xF0000 && mismatches < 20; ++cp) {
        const int8_t type = u_charType(cp);
        if (type == U_UNASSIGNED || type == U_SURROGATE)
            continue;
        for (const auto& [name, p] : binary) {
            if (std::get<bool>(u.get(cp, name)) != static_cast<bool>(u_hasBinaryProperty(cp, p)) && ++mismatches)
                ADD_FAILURE() << "U+" << qs::cpHex(cp) << " " << name;
        }
        // Simple mappings: an empty value means the character itself.
        const std::pair<const char*, UChar32> simple[] = {
            {"suc", u_toupper(cp)},    {"slc", u_tolower(cp)},
            {"stc", u_totitle(cp)},    {"scf", u_foldCase(cp, U_FOLD_CASE_DEFAULT)},
            {"bmg", u_charMirror(cp)}, {"bpb", u_getBidiPairedBracket(cp)}};
        for (const auto& [name, want] : simple) {
            std::u32string got = inkstave::toU32(std::get<std::string>(u.get(cp, name)));
            if (got.empty())
                got = std::u32string(1, static_cast<char32_t>(cp));
            if (got != std::u32string(1, static_cast<char32_t>(want)) && ++mismatches)
                ADD_FAILURE() << "U+" << qs::cpHex(cp) << " " << name;
        }
        for (const auto& [name, p] : enumerated) {
            const int32_t v = u_getIntPropertyValue(cp, p);
            const char* shortName = u_getPropertyValueName(p, v, U_SHORT_PROPERTY_NAME);
            const char* longName = u_getPropertyValueName(p, v, U_LONG_PROPERTY_NAME);
            const std::string ours = inkstave::asciiLower(std::get<std::string>(u.get(cp, name)));
            // A value matches if it equals ICU's short or its long name. Either may be null, and a
            // null name counts as no match.
            if ((!shortName || ours != inkstave::asciiLower(shortName)) &&
                (!longName || ours != inkstave::asciiLower(longName)) && ++mismatches)
                ADD_FAILURE() << "U+" << qs::cpHex(cp) << " " << name << " " << ours << " (ICU "
                              << (shortName ? shortName : "?") << ")";
        }
    }
}

TEST(Ucd, ScriptOfEveryCharacterOfTheSharedBooks)
{
    // A set, so that each character is looked up once however often the books use it.
    std::set<char32_t> seen;
    for (const auto& entry : fs::directory_iterator(QS_SHARED_BSB)) {
        const std::string text = qs::testing::readFile(entry.path().string());
        // The loop has no step of its own: decodeUtf8 takes i by reference and moves it past the
        // character it has read.
        for (size_t i = 0; i < text.size();)
            seen.insert(inkstave::decodeUtf8(text, i));
    }
    ASSERT_GT(seen.size(), 60u);
    for (char32_t cp : seen)
        EXPECT_FALSE(get_ucd(cp, "sc").empty()) << "U+" << qs::cpHex(cp);
    EXPECT_EQ(get_ucd(U'—', "sc"), "Zyyy");
}

TEST(UcdBuild, XmlSourceBecomesTheSameKindOfTable)
{
    const std::string xml = std::string(QS_TESTDATA) + "/mini-ucd.xml";
    // The process id keeps test runs going on at the same time from writing to one file.
    const fs::path out = fs::temp_directory_path() / ("ucd-test-" + std::to_string(::getpid()) + ".ucdb.bz2");
    qs::buildUcdFile(xml, out.string());
    // The same checks run on the table read straight from the XML and on the one written to a file
    // and loaded again, so anything lost on the way to disk shows up.
    for (const auto& table : {qs::UCD(xml), qs::UCD(out.string())}) {
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(std::get<std::string>(table.get(0x41, "sc")), "Latn");
        // Value names in order of first appearance.
        EXPECT_EQ(table.enums("sc"), (std::vector<std::string>{"Latn", "Zinh", "Hani", "Hang"}));
        EXPECT_EQ(table.enums("NFC_QC"), (std::vector<std::string>{"Y", "M"}));
        // The last character of a range in the source; its name is made from its code point.
        EXPECT_EQ(std::get<std::string>(table.get(0x4DBF, "na")), "CJK UNIFIED IDEOGRAPH-4DBF");
        EXPECT_EQ(std::get<std::string>(table.get(0x41, "lc")), "a");
        EXPECT_EQ(std::get<bool>(table.get(0x3400, "Ideo")), true);
        EXPECT_EQ(std::get<bool>(table.get(0x41, "Ideo")), false);
        EXPECT_THROW(table.get(0x0378, "gc"), qs::UcdLookupError); // reserved: not read
        EXPECT_THROW(table.get(0xD800, "gc"), qs::UcdLookupError); // surrogate: not read
        // comps maps a canonical sequence to its composed character and komps does the same for
        // compatibility sequences, so "fi" leads to U+FB01 only in the second.
        EXPECT_EQ(table.comps().at(U"A\u030A"), 0xC5u);
        EXPECT_EQ(table.komps().at(U"fi"), 0xFB01u);
        EXPECT_EQ(table.nfd(std::u32string(U"\u00C5")), U"A\u030A");
        EXPECT_EQ(table.nfc(std::u32string(U"A\u030A")), U"\u00C5");
        // The range from U+3400 to U+4DBF must be expanded in full, to 6592 characters.
        EXPECT_EQ(table.findall("sc", "Hani").size(), 0x4DC0u - 0x3400u);
        // Hangul syllables: name and decomposition as the source gives them.
        EXPECT_EQ(std::get<std::string>(table.get(0xAC00, "na")), "HANGUL SYLLABLE GA");
        EXPECT_EQ(std::get<std::string>(table.get(0xAC00, "dm")), fromU32(U"\u1100\u1161"));
        EXPECT_EQ(table.findall("dm", fromU32(U"\u1100\u1161")), std::vector<char32_t>{0xAC00});
    }
    fs::remove(out);
}

TEST(UcdBuild, XmlInsideAZip)
{
    const std::string xml = qs::testing::readFile(std::string(QS_TESTDATA) + "/mini-ucd.xml");
    const fs::path zipPath = fs::temp_directory_path() / ("ucd-test-" + std::to_string(::getpid()) + ".zip");
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // The last argument 0 leaves the buffer with the caller. libzip reads it when the archive is
    // closed, so xml has to live until then.
    zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
    ASSERT_GE(zip_file_add(z, "ucd.all.flat.xml", src, ZIP_FL_ENC_UTF_8), 0);
    // Closing is what writes the archive to disk, so it has to come before the table is read. It
    // also frees z.
    ASSERT_EQ(zip_close(z), 0);
    const qs::UCD table(zipPath.string());
    EXPECT_EQ(std::get<std::string>(table.get(0xFB01, "dt")), "com");
    fs::remove(zipPath);
}

// First use of the process-wide table from several threads at once.
TEST(Ucd, ConcurrentFirstUse)
{
    // Sized in advance, so each thread writes to its own element and the references stay valid.
    // The results are read only after all threads are joined.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r] { r = get_ucd(0x05D0, "sc") + qs::normal_ucd("A\xCC\x8A"); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, "Hebr\xC3\x85");
}

TEST(UcdBuild, MissingDamagedAndMalformedSources)
{
    // A missing file is not an error when the table is made. Lookups in the empty table throw, but
    // normalising still works and returns the text as it was.
    const qs::UCD missing("/nonexistent/ucd.ucdb.bz2");
    EXPECT_TRUE(missing.empty());
    EXPECT_THROW(missing.get(0x41, "sc"), qs::UcdLookupError);
    EXPECT_EQ(missing.normalize(std::string("abc"), "NFD"), "abc");
    const fs::path dir = fs::temp_directory_path() / ("ucd-bad-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the table is read.
    std::ofstream(dir / "bad.ucdb") << "QSUCDB1\nrubbish";
    EXPECT_THROW(qs::UCD((dir / "bad.ucdb").string()), std::runtime_error);
    std::ofstream(dir / "bad.bz2") << "not bzip2";
    EXPECT_THROW(qs::UCD((dir / "bad.bz2").string()), std::runtime_error);
    std::ofstream(dir / "bad.xml") << "<ucd><char cp=\"0041\" gc=\"Lu\">\n<char cp=\"zz\"/></ucd>";
    try {
        qs::UCD((dir / "bad.xml").string());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 2: bad code point 'zz'"), std::string::npos) << e.what();
    }
    // A folder of text files with a broken line.
    fs::create_directories(dir / "txt");
    // These files hold only a comment line; they are there so that the build gets as far as the
    // broken line in UnicodeData.txt.
    for (const char* f : {"PropertyAliases.txt", "PropertyValueAliases.txt", "Jamo.txt"})
        std::ofstream(dir / "txt" / f) << "# empty\n";
    // The first record has its full 15 fields and is accepted; the second stops after two.
    std::ofstream(dir / "txt" / "UnicodeData.txt") << "0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;\n0042;B\n";
    try {
        qs::buildUcdFile((dir / "txt").string(), (dir / "out.ucdb").string());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("UnicodeData.txt:2: short line"), std::string::npos) << e.what();
    }
    // A build that fails must not leave an output file, which a later run could take for a
    // finished table.
    EXPECT_FALSE(fs::exists(dir / "out.ucdb"));
    std::ofstream(dir / "other.txt") << "x";
    // A file of an unrecognised kind gives an empty table, not an exception, unlike the damaged
    // files above.
    EXPECT_TRUE(qs::UCD((dir / "other.txt").string()).empty());
    fs::remove_all(dir);
}
