// The adjustment-list generator: the stretch each paragraph gets from its
// three runs, the rows it writes into a book's list, and the lists it must
// leave alone (a failed normal run, a file it cannot read).
#include "../core/tempdir.h"
#include "core/project.h"
#include "core/view.h"
#include "layout/adjgenerate.h"
#include "layout/adjlist.h"
#include "services/files/fileio.h"
#include "services/ini.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using namespace qs;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

struct SampleView {
    qs::testing::TempDir tmp;
    ProjectList tree;
    IniFile user;
    std::ostringstream out;
    std::unique_ptr<ViewModel> view;

    SampleView()
    {
        registerAdjLists();
        fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
        tree.addTreedir(tmp.path);
        view = std::make_unique<ViewModel>(&tree, &user, tmp.path / "macros");
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
    }
    fs::path listFile(const std::string& bk) { return *view->getAdjListPath(bk); }
    void writeList(const std::string& bk, const std::string& text)
    {
        fs::create_directories(listFile(bk).parent_path());
        std::ofstream(listFile(bk), std::ios::binary) << text;
    }
};

// Layout data as the macros write it, one paragraph length a line.
std::string parlocs(const std::vector<std::tuple<std::string, int, int, std::string>>& paras)
{
    std::string s = "\\@parstart{1}{2}{3}\n";
    for (const auto& [ref, n, lines, mkr] : paras)
        s += "\\@parlen{" + ref + "}{" + std::to_string(n) + "}{" + std::to_string(lines) + "}{" + mkr + "}\n";
    return s;
}

} // namespace

TEST(AdjGenerate, StretchFromTheThreeRuns)
{
    struct Case {
        int shorter, normal, longer;
        const char* stretch;
    };
    const Case cases[] = {{5, 6, 7, "+-0"}, {6, 6, 7, "+0"}, {5, 6, 6, "-0"}, {0, 6, 6, "0"}, {0, 6, 0, "0"}};
    for (const auto& c : cases) {
        ParaRuns r;
        r.lines = {c.shorter, c.normal, c.longer};
        EXPECT_EQ(stretchFor(r), c.stretch) << c.shorter << " " << c.normal << " " << c.longer;
    }
}

TEST(AdjGenerate, LayoutDataAndNames)
{
    RunTable t;
    readParlens(parlocs({{"RUT1.1", 1, 6, "p"}, {"RUT1.1", 2, 3, "q1"}}) + "\\@parlen{broken\n", 1, t);
    readParlens(parlocs({{"RUT1.1", 1, 7, "p"}}), 2, t);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ((t[{"RUT1.1", 1}].lines), (std::array<int, 3>{0, 6, 7}));
    EXPECT_EQ((t[{"RUT1.1", 2}].marker), "q1");

    EXPECT_EQ(rowPlace("RUT1.16"), (std::pair<std::string, std::string>{"RUT", "1.16"}));
    EXPECT_EQ(rowPlace("RUTL3.2"), (std::pair<std::string, std::string>{"RUTL", "3.2"}));

    std::vector<std::string> names;
    for (int i = 1; i <= 14; ++i)
        names.push_back("n" + std::to_string(i));
    EXPECT_EQ(shortenedNames(names), "n1\nn2\nn3\nn4\nn5\nn6\n...\nn9\nn10\nn11\nn12\nn13\nn14");
    names.resize(13);
    EXPECT_EQ(shortenedNames(names).find("..."), std::string::npos);
}

TEST(AdjGenerate, MergesRowsThatSurviveASaveAndReload)
{
    SampleView s;
    // An earlier list: a row the runs do not report stays, one they report
    // is replaced (its expansion and comment too).
    s.writeList("RUT", "RUT 4.22 -1 % \\p 98 keep me\nRUT 1.1 +1 % \\p 96 old\n");
    std::vector<std::string> asked;
    const auto r = generateAdjLists(*s.view, {"RUT"}, false, [&](const std::string& l) -> std::optional<std::string> {
        asked.push_back(l);
        const int d = l == "-1" ? -1 : l == "+1" ? 1 : 0;
        return parlocs({{"RUT0.0", 1, 1, "mt2"},
                        {"RUT1.1", 1, 6 + d, "p"},
                        {"RUT1.2", 1, 4 + std::max(d, 0), "q1"},
                        {"JON1.1", 1, 3, "p"}});
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(asked, (std::vector<std::string>{"0", "-1", "+1"}));
    EXPECT_EQ(r.rows, 2u);
    auto* list = dynamic_cast<AdjList*>(s.view->get_adjlist("RUT"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->changed);
    list->save();
    AdjList back;
    back.readAdjlist(s.listFile("RUT"));
    std::vector<AdjRow> rows(back.rows().begin(), back.rows().end());
    EXPECT_EQ(rows, (std::vector<AdjRow>{{"RUT", "1.1", 1, "+-0", "p", 100, ""},
                                         {"RUT", "1.2", 1, "+0", "q1", 100, ""},
                                         {"RUT", "4.22", 1, "-1", "p", 98, "keep me"}}));
}

TEST(AdjGenerate, LeavesListsAloneWhenItCannot)
{
    SampleView s;
    const std::string before = "RUT 1.1 +1 % \\p 96 mine\n";
    s.writeList("RUT", before);
    s.writeList("JON", "JON 1.1 +1 % caf\xe9\n"); // not UTF-8: unreadable

    // The normal run fails: even an overwrite changes nothing, and the
    // other runs are not started.
    int calls = 0;
    auto r = generateAdjLists(*s.view, {"RUT", "JON"}, true, [&](const std::string&) -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(r.error, "");
    s.view->saveAdjlists();
    EXPECT_EQ(readFileBytes(s.listFile("RUT")), before);

    // The normal run works, the others fail: rows without a sign; the
    // unreadable list is reported and its file kept byte for byte.
    r = generateAdjLists(*s.view, {"RUT", "JON"}, true, [&](const std::string& l) -> std::optional<std::string> {
        if (l != "0")
            return std::nullopt;
        return parlocs({{"RUT1.1", 1, 6, "p"}, {"JON1.1", 1, 3, "p"}});
    });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.failedRuns, (std::vector<std::string>{"-1", "+1"}));
    EXPECT_EQ(r.unreadable, (std::vector<std::string>{"JON"}));
    s.view->saveAdjlists();
    EXPECT_EQ(readFileBytes(s.listFile("RUT")), "RUT 1.1 0 % \\p 100 \n");
    EXPECT_EQ(readFileBytes(s.listFile("JON")), "JON 1.1 +1 % caf\xe9\n");
}
