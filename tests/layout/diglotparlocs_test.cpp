// The paragraph positions of a diglot print: Jonah beside (and facing) a
// second text of it that says "Yonah" (and a third that says "Ionah"), so
// that the words show which text a point is in. Every paragraph found under a word is the paragraph of that
// word's text, with the text's letter in its reference, and each text
// numbers its paragraphs on its own.
#include "../core/tempdir.h"
#include "layout/parlocs.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/printrun.h"
#include "support/wordboxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <tuple>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::TempDir;

namespace {

struct DiglotJonah {
    TempDir tmp;
    fs::path parlocs, pdf;
    int status = -1;
    std::string output;

    // A layout with "A" has a third text, YYY, that says "Ionah".
    explicit DiglotJonah(const std::string& layout)
    {
        const fs::path tree = tmp.path / "tree";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
        const fs::path cfgfile = tree / "BSB/shared/quireset/Default/quireset.cfg";
        IniFile cfg;
        cfg.readFile(cfgfile);
        cfg.set("document", "ifdiglot", "True");
        cfg.set("document", "diglotmergemode", "scores");
        cfg.set("document", "diglotlayout", layout);
        cfg.set("notes", "includefootnotes", "False"); // (the notes' words are in no paragraph)
        cfg.set("notes", "includexrefs", "False");
        for (const auto& [code, prj, name] : {std::tuple{"R", "ZZZ", "Yonah"}, std::tuple{"A", "YYY", "Ionah"}}) {
            if (layout.find(code) == std::string::npos)
                continue;
            fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / prj, fs::copy_options::recursive);
            const fs::path jon = tree / prj / "32JONBSB.SFM";
            writeFileAtomic(jon, std::regex_replace(readFileBytes(jon), std::regex("Jonah"), name));
            const std::string section = std::string("diglot_") + code;
            cfg.set(section, "code", code);
            cfg.set(section, "projectid", prj);
            cfg.set(section, "config", "Default");
        }
        cfg.write(cfgfile);
        const auto r = qs::testing::printProject(tmp.path, tree, {"-b", "JON"}, {});
        status = r.status;
        output = r.output;
        const fs::path dir = tree / "BSB/local/quireset";
        pdf = dir / "BSB_Default_JON_quir.pdf";
        parlocs = dir / "Default/BSB_Default_JON_quir.parlocs";
    }
};

void checkSides(const DiglotJonah& d, const std::string& layout)
{
    ASSERT_EQ(d.status, 0) << d.output;
    Paragraphs p;
    p.readParlocs(d.parlocs);
    ASSERT_FALSE(p.isEmpty());
    double pageW = 0;
    const auto words = qs::testing::wordBoxes(d.pdf, pageW);
    const double k = 72.27 / 72; // TeX points in a PDF point
    std::map<std::string, int> found;
    static const std::map<std::string, std::string> sides = {{"Jonah", "L"}, {"Yonah", "R"}, {"Ionah", "A"}};
    for (const auto& w : words) {
        const auto s = sides.find(w.text.substr(0, 5));
        if (s == sides.end() || w.yMin < 30) // (not the running heads)
            continue;
        const std::string& side = s->second;
        const double pageH = p.pheights.at(static_cast<std::size_t>(w.page - 1)) / k;
        const auto hit =
            p.findPos(w.page, (w.xMin + w.xMax) / 2 * k, (pageH - (w.yMin + w.yMax) / 2) * k, std::nullopt);
        if (!hit.item || hit.item->figure) {
            ADD_FAILURE() << w.text << " on page " << w.page << " is in no paragraph";
            continue;
        }
        const std::string& ref = hit.item->ref;
        const std::string letter =
            ref.size() > 3 && std::isupper(static_cast<unsigned char>(ref[3])) ? ref.substr(3, 1) : "L";
        if (letter != side)
            ADD_FAILURE() << w.text << " on page " << w.page << " is in " << ref;
        else
            ++found[side];
    }
    for (const char* side : {"L", "R", "A"})
        if (side == std::string("L") || layout.find(side) != std::string::npos)
            EXPECT_GT(found[side], 10) << side;
    // Each text numbers its paragraphs within a verse from 1, apart from
    // the other's (their adjustment rows are "JON 1.3 +1[2]", "JONR 1.3 +1[2]").
    std::map<std::string, std::vector<int>> numbers;
    for (const auto& it : p.items)
        if (!it->figure && it->parnum)
            numbers[it->ref].push_back(*it->parnum);
    for (auto& [ref, ns] : numbers) {
        std::sort(ns.begin(), ns.end());
        for (std::size_t i = 0; i < ns.size(); ++i)
            EXPECT_EQ(ns[i], static_cast<int>(i) + 1) << ref;
    }
    EXPECT_TRUE(numbers.count("JONR1.3") && numbers.at("JONR1.3").size() >= 2);
}

} // namespace

TEST(DiglotParlocs, EachTextsParagraphsAreFoundUnderItsWords)
{
    for (const char* layout : {"LR", "L,R", "LRA"}) {
        SCOPED_TRACE(layout);
        DiglotJonah d(layout);
        checkSides(d, layout);
    }
}
