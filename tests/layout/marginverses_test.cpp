// Verse numbers in the margin on a real print: Jonah from a copy of the
// sample, ending with a list of many short verses (as a genealogy has), so
// that several numbers stand beside each line; in the printed PDF they
// follow the text top to bottom, in either margin and in two columns.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Word {
    int page;
    double x0, y0, x1;
    std::string text;
};

// The words of a PDF's pages as pdftotext finds them (y downward).
std::vector<Word> words(const fs::path& pdf)
{
    const std::string html = qs::call({"pdftotext", "-bbox", pdf.string(), "-"}).output;
    std::vector<Word> out;
    static const std::regex re(
        R"re(<page |<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="[-0-9.]+">([^<]*)<)re");
    int page = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) {
        if (!(*it)[1].matched) {
            ++page;
            continue;
        }
        out.push_back({page, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4]});
    }
    return out;
}

struct MarginCase {
    const char* name;
    std::vector<std::string> defines;
};

class MarginVerses : public ::testing::TestWithParam<MarginCase> {};

TEST_P(MarginVerses, FollowTheTextWhenSeveralShareALine)
{
    qs::testing::TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    // Verses 18 to 51 after Jonah's last, a name each (no chapter of Jonah
    // has a verse 18).
    const fs::path book = tree / "BSB/32JONBSB.SFM";
    std::string text = qs::readFileBytes(book);
    const char* names[] = {"Adam",     "Seth",    "Enosh",    "Kenan",   "Mahalalel", "Jared",    "Enoch",
                           "Lamech",   "Noah",    "Shem",     "Ham",     "Japheth",   "Gomer",    "Magog",
                           "Madai",    "Javan",   "Tubal",    "Meshech", "Tiras",     "Ashkenaz", "Riphath",
                           "Togarmah", "Elishah", "Tarshish", "Kittim",  "Rodanim",   "Cush",     "Mizraim",
                           "Put",      "Canaan",  "Seba",     "Havilah", "Sabta",     "Raamah"};
    text += "\n\\p";
    for (int v = 18; v <= 51; ++v)
        text += " \\v " + std::to_string(v) + " " + names[v - 18] + ",";
    qs::writeFileAtomic(book, text + "\n");
    std::vector<std::string> defines{"c_marginalverses=True"};
    defines.insert(defines.end(), GetParam().defines.begin(), GetParam().defines.end());
    const auto r = qs::testing::printProject(tmp.path, tree, {"-b", "JON"}, defines);
    ASSERT_EQ(r.status, 0) << r.output;

    // The numbers of the list, beside the text on either side of it, by
    // page and side; the text's edges are those of the words of letters.
    const auto all = words(tree / "BSB/local/quireset/BSB_Default_JON_quir.pdf");
    std::map<int, std::pair<double, double>> body;
    for (const auto& w : all)
        if (std::any_of(w.text.begin(), w.text.end(), [](unsigned char c) { return std::isalpha(c); })) {
            auto [it, fresh] = body.try_emplace(w.page, w.x0, w.x1);
            it->second = {std::min(it->second.first, w.x0), std::max(it->second.second, w.x1)};
        }
    std::map<std::pair<int, bool>, std::vector<std::pair<double, int>>> margins;
    int found = 0;
    for (const auto& w : all) {
        if (w.text.empty() ||
            !std::all_of(w.text.begin(), w.text.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        const int v = std::stoi(w.text);
        const auto [left, right] = body[w.page];
        if (v < 18 || (w.x1 > left && w.x0 < right))
            continue;
        margins[{w.page, w.x0 >= right}].emplace_back(w.y0, v);
        ++found;
    }
    EXPECT_EQ(found, 34) << r.output;
    for (auto& [where, numbers] : margins) {
        std::sort(numbers.begin(), numbers.end());
        std::vector<int> down, sorted;
        for (const auto& [y, v] : numbers)
            down.push_back(v);
        sorted = down;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(down, sorted) << "page " << where.first << (where.second ? ", right margin" : ", left margin");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Genealogy, MarginVerses,
    ::testing::Values(MarginCase{"OneColumnRight", {"c_doublecolumn=False", "fcb_marginVrsPosn=right"}},
                      MarginCase{"OneColumnInner", {"c_doublecolumn=False", "fcb_marginVrsPosn=inner"}},
                      MarginCase{"TwoColumns", {"c_doublecolumn=True", "fcb_marginVrsPosn=left"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
