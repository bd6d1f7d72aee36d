// The book number's barcode: the bars and digits made of an ISBN, and the
// barcode on a printed back cover, read back from its pixels.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "services/files/runner.h"
#include "typeset/isbnbarcode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::TempDir;

namespace {

// A reader of the bars, written from the code's published tables: the
// modules of each digit in the left half's two parities and the right half.
const std::array<std::string, 10> oddL{"0001101", "0011001", "0010011", "0111101", "0100011",
                                       "0110001", "0101111", "0111011", "0110111", "0001011"};

std::string inverted(std::string s)
{
    for (char& c : s)
        c = c == '1' ? '0' : '1';
    return s;
}

std::string reversed(std::string s)
{
    return {s.rbegin(), s.rend()};
}

// The digit and its parity ('A' odd, 'B' even, 'C' right half) of seven
// modules, or none.
std::optional<std::pair<int, char>> readDigit(const std::string& m)
{
    for (int d = 0; d < 10; ++d) {
        if (m == oddL[d])
            return std::pair{d, 'A'};
        if (m == reversed(inverted(oddL[d])))
            return std::pair{d, 'B'};
        if (m == inverted(oddL[d]))
            return std::pair{d, 'C'};
    }
    return std::nullopt;
}

// The thirteen digits of 95 modules (guard bars given as '2' count as
// bars), or the empty text when they are not a valid code.
std::string readMain(std::string m)
{
    for (char& c : m)
        if (c == '2')
            c = '1';
    if (m.size() != 95 || m.substr(0, 3) != "101" || m.substr(45, 5) != "01010" || m.substr(92) != "101")
        return "";
    static const std::array<std::string, 10> firstBy{"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                                     "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};
    std::string digits, parities;
    for (int i = 0; i < 12; ++i) {
        const auto d = readDigit(m.substr(i < 6 ? 3 + 7 * i : 50 + 7 * (i - 6), 7));
        if (!d || (i < 6) == (d->second == 'C'))
            return "";
        digits += char('0' + d->first);
        if (i < 6)
            parities += d->second;
    }
    std::string first;
    for (int f = 0; f < 10; ++f)
        if (firstBy[f] == parities)
            first = std::to_string(f);
    if (first.empty())
        return "";
    digits = first + digits;
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
    return (10 - sum % 10) % 10 == digits[12] - '0' ? digits : "";
}

// The two or five digits of an add-on's modules, their parities checked
// against the digits, or the empty text.
std::string readAddon(const std::string& m)
{
    if (m.substr(0, 4) != "1011" || (m.size() != 20 && m.size() != 47))
        return "";
    const std::size_t n = m.size() == 20 ? 2 : 5;
    std::string digits, parities;
    for (std::size_t i = 0; i < n; ++i) {
        if (i && m.substr(4 + 9 * i - 2, 2) != "01")
            return "";
        const auto d = readDigit(m.substr(4 + 9 * i, 7));
        if (!d || d->second == 'C')
            return "";
        digits += char('0' + d->first);
        parities += d->second;
    }
    auto v = [&](std::size_t i) { return digits[i] - '0'; };
    static const std::array<std::string, 10> five{"BBAAA", "BABAA", "BAABA", "BAAAB", "ABBAA",
                                                  "AABBA", "AAABB", "ABABA", "ABAAB", "AABAB"};
    static const std::array<std::string, 4> two{"AA", "AB", "BA", "BB"};
    const std::string want =
        n == 2 ? two[(v(0) * 10 + v(1)) % 4] : five[(3 * (v(0) + v(2) + v(4)) + 9 * (v(1) + v(3))) % 10];
    return parities == want ? digits : "";
}

TEST(IsbnBars, NumbersAndTheirBars)
{
    struct Case {
        const char* isbn;
        const char* digits; // empty: not an ISBN
        const char* addon;
        const char* why;
    };
    const Case cases[] = {
        {"978-0-306-40615-7", "9780306406157", "", ""},
        {"ISBN 0-306-40615-2", "9780306406157", "", ""}, // ten digits: the book's 978 number
        {" 0 8044 2957 X ", "9780804429573", "", ""},
        {"979-10-00000-00-8", "9791000000008", "", ""},
        {"978-0-306-40615-7 51999", "9780306406157", "51999", ""},
        {"9780306406157+12", "9780306406157", "12", ""},
        {"978-0-306-40615-8", "", "", "should be 7"},
        {"0-306-40615-3", "", "", "should be 2"},
        {"978-0-306-40615", "", "", "12 digits"},
        {"977-0-306-40615-4", "", "", "978 or 979"},
        {"978-0-306-40615-7a", "", "", "\"a\""},
        {"0-3X6-40615-2", "", "", "last character"},
        {"978-0-306-40615-7 519", "", "", "16 digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isbn);
        std::string why;
        const auto b = qs::isbnBars(c.isbn, &why);
        if (!*c.digits) {
            EXPECT_FALSE(b);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(b) << why;
        EXPECT_EQ(b->digits, c.digits);
        EXPECT_EQ(readMain(b->bars), c.digits);
        // the guard bars, and only they, are drawn longer
        EXPECT_EQ(b->bars.substr(0, 3), "202");
        EXPECT_EQ(b->bars.substr(45, 5), "02020");
        EXPECT_EQ(std::count(b->bars.begin(), b->bars.end(), '2'), 6);
        EXPECT_EQ(b->addonDigits, c.addon);
        EXPECT_EQ(readAddon(b->addonBars), c.addon);
    }
}

// A cover's barcode line: a variable turned into bars at the height asked; a
// variable that is not an ISBN is reported and leaves nothing; an empty one
// leaves nothing unreported; a height that is no height is the medium one.
TEST(IsbnBars, BarcodeMarkersOfTheFrontMatter)
{
    std::vector<std::string> reported;
    const auto value = [](const std::string& name) {
        return name == "isbn" ? std::string("978-0-306-40615-7") : name == "bad" ? "978-0-306-40615-1" : "";
    };
    const auto report = [&](const std::string& name, const std::string&, const std::string& why) {
        reported.push_back(name + ": " + why);
    };
    const std::string line =
        qs::expandIsbnBarcodes(R"(\pc \zISBNbarcode|var="isbn" height="tall"\* \esbe)", value, report);
    EXPECT_EQ(line.find("zISBNbarcode"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(digits="9780306406157" height="tall"\*)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(\zISBNbars|bars="202)"), std::string::npos) << line;
    EXPECT_TRUE(reported.empty());
    EXPECT_NE(qs::expandIsbnBarcodes(R"(\zISBNbarcode|var="isbn" height="9{mm}"\*)", value, report)
                  .find(R"(height="medium")"),
              std::string::npos);
    EXPECT_EQ(qs::expandIsbnBarcodes(R"(\pc \zISBNbarcode|var="bad" height="medium"\*)", value, report), R"(\pc )");
    EXPECT_EQ(qs::expandIsbnBarcodes(R"(\pc \zISBNbarcode|var="none"\*)", value, report), R"(\pc )");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "bad: its check digit should be 7");
}

// The back cover of a print whose front matter holds the cover texts and
// whose "isbn" variable is `isbn`; the cover PDF's path (empty when none)
// and the program's messages.
struct CoverPrint {
    std::string output, pdf, text;
    int status = -1;
};

CoverPrint printCover(const TempDir& tmp, const std::string& isbn)
{
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    const fs::path cfg = tree / "BSB/shared/quireset/Default";
    {
        std::ofstream out(cfg / "quireset.cfg", std::ios::app);
        out << "\n[vars]\nisbn = " << isbn << "\n";
    }
    {
        std::ofstream out(cfg / "FRTlocal.sfm");
        out << "\\id FRT\n\\periph Title Page|id=\"title\"\n\\mt1 \\zvar|maintitle\\*\n"
               "\\periph back|id=\"coverback\"\n\\zgap|1in\\*\n\\pc ~\n\\vfill\n"
               "\\zifvarset|var=\"isbn\" emptyok=\"F\"\\*\n\\ztruetext\n"
               "\\esb \\cat ISBNbox\\cat* \\pc \\zISBNbarcode|var=\"isbn\" height=\"medium\"\\* \\esbe\n"
               "\\zgap|10pt\\*\n\\ztruetext*\n";
    }
    // (the box's style places it as cover boxes are: set in the cover's
    // text, it stays there)
    {
        std::ofstream out(cfg / "quireset.sty", std::ios::app);
        out << "\n\\Marker cat:ISBNbox|esb\n\\Position Fcf\n";
    }
    CoverPrint p;
    const auto r = qs::testing::printProject(
        tmp.path, tree, {"-R", "1", "-b", "JON"},
        {"c_frontmatter=True", "c_makeCoverPage=True", "c_coverSeparatePDF=True", "c_inclSpine=False"});
    p.status = r.status;
    p.output = r.output;
    const fs::path cover = tree / "BSB/local/quireset/BSB_Default_JON_quir_cover.pdf";
    if (fs::exists(cover)) {
        p.pdf = cover.string();
        p.text = qs::call({"pdftotext", "-raw", p.pdf, "-"}).output;
    }
    return p;
}

// The greyscale pixels of the left half of a PDF's first page at 600 dpi.
struct Grey {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    bool dark(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)] < 128; }
};

Grey renderBack(const TempDir& tmp, const std::string& pdf)
{
    const fs::path base = tmp.path / "back";
    qs::call({"pdftoppm", "-gray", "-r", "600", "-f", "1", "-l", "1", "-x", "0", "-y", "0", "-W", "3496", "-H", "4960",
              "-singlefile", pdf, base.string()});
    std::ifstream in(base.string() + ".pgm", std::ios::binary);
    std::string magic;
    int maxv = 0;
    Grey g;
    in >> magic >> g.w >> g.h >> maxv;
    in.get();
    g.px.assign(std::istreambuf_iterator<char>(in), {});
    if (magic != "P5" || g.px.size() < std::size_t(g.w) * std::size_t(g.h))
        return {};
    return g;
}

// What a barcode reader reads along row y: the thirteen digits and the
// add-on's after them ("9780306406157 51999"), or the empty text. The
// module width is taken from the start guard's three first runs.
std::string readRow(const Grey& g, int y)
{
    std::vector<std::pair<bool, int>> runs;
    for (int x = 0; x < g.w; ++x) {
        const bool d = g.dark(x, y);
        if (runs.empty() || runs.back().first != d)
            runs.emplace_back(d, 0);
        ++runs.back().second;
    }
    for (std::size_t s = 1; s + 3 < runs.size(); ++s) {
        if (!runs[s].first || runs[s - 1].second < 40)
            continue;
        const double mod = (runs[s].second + runs[s + 1].second + runs[s + 2].second) / 3.0;
        if (mod < 3)
            continue;
        auto modulesFrom = [&](std::size_t& i, std::size_t count) {
            std::string m;
            while (i < runs.size() && m.size() < count) {
                const int n = int(runs[i].second / mod + 0.5);
                if (n < 1 || n > 4)
                    return std::string();
                m.append(std::size_t(n), runs[i].first ? '1' : '0');
                ++i;
            }
            return m;
        };
        std::size_t i = s;
        const std::string main = readMain(modulesFrom(i, 95));
        if (main.empty())
            continue;
        std::string out = main;
        if (i < runs.size() && runs[i].second / mod > 6 && runs[i].second / mod < 13) {
            ++i;
            std::size_t j = i;
            std::string addon = modulesFrom(j, 47);
            if (addon.size() > 20 && addon.size() < 47) // the two-digit add-on ends in the white
                addon.clear();
            if (addon.empty()) {
                j = i;
                addon = modulesFrom(j, 20);
            }
            if (const std::string a = readAddon(addon); !a.empty())
                out += " " + a;
        }
        return out;
    }
    return "";
}

// All the readings of the rows of the page, each once, in order; `span`
// (when given) is set to the height in pixels of the rows that read.
std::vector<std::string> readings(const Grey& g, int* span = nullptr)
{
    std::vector<std::string> out;
    int first = -1, last = -1;
    for (int y = 0; y < g.h; y += 2)
        if (const std::string r = readRow(g, y); !r.empty()) {
            if (first < 0)
                first = y;
            last = y;
            if (std::find(out.begin(), out.end(), r) == out.end())
                out.push_back(r);
        }
    if (span)
        *span = first < 0 ? 0 : last - first + 2;
    return out;
}

TEST(IsbnBarcode, PrintedOnTheBackCoverAndReadBack)
{
    TempDir tmp;
    const CoverPrint p = printCover(tmp, "978-0-306-40615-7 51999");
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_FALSE(p.pdf.empty()) << p.output;
    const Grey g = renderBack(tmp, p.pdf);
    ASSERT_GT(g.w, 0);
    // rows through the bars above the add-on read the number alone, rows
    // through both the number and its add-on
    int span = 0;
    EXPECT_EQ(readings(g, &span), (std::vector<std::string>{"9780306406157", "9780306406157 51999"}));
    // the bars as high as asked ("medium": 18mm, 425 pixels at 600 dpi)
    EXPECT_NEAR(span, 18 / 25.4 * 600, 6);
    // the digits stand under the bars, the add-on's over its own
    std::string text = p.text;
    std::erase(text, ' ');
    for (const char* digits : {"9780306406157\n", "51999\n"})
        EXPECT_NE(text.find(digits), std::string::npos) << digits << "\n" << p.text;
    EXPECT_EQ(p.output.find("not an ISBN"), std::string::npos) << p.output;

    // a wrong check digit: reported, and nothing drawn
    TempDir tmp2;
    const CoverPrint bad = printCover(tmp2, "978-0-306-40615-4");
    ASSERT_EQ(bad.status, 0) << bad.output;
    EXPECT_NE(bad.output.find("isbn = \"978-0-306-40615-4\": not an ISBN (its check digit should be 7)"),
              std::string::npos)
        << bad.output;
    ASSERT_FALSE(bad.pdf.empty());
    EXPECT_TRUE(readings(renderBack(tmp2, bad.pdf)).empty());
    EXPECT_EQ(bad.text.find("406154"), std::string::npos);
}

} // namespace
