// The print job: jobs from the reference list, the TeX search path, kept PDF
// versions, and whole headless prints of the sample project through the
// program itself (XeTeX and xdvipdfmx included).
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/hyphen.h"
#include "services/files/fileio.h"
#include "services/files/folderlock.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/processes.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/typeseterror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using qs::RunJob;
using qs::testing::TempDir;

namespace {

// A copy of the sample project in a temporary project tree, printed by the
// program with its own per-user folder.
struct SamplePrint {
    TempDir tmp;
    fs::path tree, prj, printdir;
    // under: a folder of the temporary folder to make the tree in.
    explicit SamplePrint(const std::string& under = "")
    {
        tree = tmp.path / under / "tree";
        fs::create_directories(tree);
        prj = tree / "BSB";
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
        printdir = prj / "local/quireset/Default";
        fs::create_directories(tmp.path / "home");
    }
    // wrap: a command line that runs the program (given as its last
    // arguments) under other conditions.
    qs::RunResult print(std::vector<std::string> extra, std::map<std::string, std::optional<std::string>> env = {},
                        std::vector<std::string> wrap = {})
    {
        std::vector<std::string> cmd = wrap;
        for (const auto& a :
             {std::string(QS_BINDIR) + "/src/app/quireset", std::string("-p"), tree.string(), std::string("-P")})
            cmd.push_back(a);
        cmd.insert(cmd.end(), extra.begin(), extra.end());
        cmd.push_back("BSB");
        qs::RunOptions o;
        o.cwd = tmp.path;
        o.env = std::move(env);
        o.env["HOME"] = (tmp.path / "home").string();
        o.errors = qs::RunOptions::Errors::Merge;
        return qs::call(cmd, o);
    }
    fs::path pdf(const std::string& books) const
    {
        return prj / "local/quireset" / ("BSB_Default_" + books + "_quir.pdf");
    }
    // Front matter of a contents page (the main table of contents).
    void contentsPage() const
    {
        const fs::path cfg = prj / "shared/quireset/Default";
        std::string c = qs::testing::readFile(cfg / "quireset.cfg");
        c = inkstave::Regex(R"(\[project\]\n)").sub("[project]\niffrontmatter = True\n", c);
        tmp.write(cfg / "quireset.cfg", c);
        tmp.write(cfg / "FRTlocal.sfm", "\\id FRT\n\\mt1 Contents\n\\ztoc|main\\*\n");
    }
    // A previous PDF of the books, which a failed print must keep.
    void previousPdf(const std::string& books) const
    {
        fs::create_directories(prj / "local/quireset");
        std::ofstream(pdf(books)) << "previous";
    }
};

// Adds option lines to a section of a configuration file (a new section
// when it has none).
void addToConfig(const fs::path& cfg, const std::string& section, const std::string& lines)
{
    std::string text = qs::testing::readFile(cfg);
    const std::string head = "[" + section + "]\n";
    const auto at = text.find(head);
    if (at == std::string::npos)
        text += "\n" + head + lines;
    else
        text.insert(at + head.size(), lines);
    std::ofstream(cfg, std::ios::binary) << text;
}

// A folder of stand-in programs put before the search path.
std::map<std::string, std::optional<std::string>> standIns(SamplePrint& s,
                                                           const std::map<std::string, std::string>& scripts)
{
    const fs::path bin = s.tmp.path / "standins";
    for (const auto& [name, script] : scripts) {
        s.tmp.write(bin / name, script);
        fs::permissions(bin / name, fs::perms::owner_all, fs::perm_options::add);
    }
    const char* path = std::getenv("PATH");
    return {{"PATH", bin.string() + ":" + (path ? path : "")}};
}

// The bytes of a text as hexadecimal digits.
std::string hex(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        static const char* digits = "0123456789ABCDEF";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

} // namespace

TEST(RunJob, ConsecutiveReferencesToOneBookShareAJob)
{
    const auto jobs = RunJob::formJobs({{"GEN", "GEN 1-3"}, {"GEN", "GEN 5"}, {"EXO", "EXO 2"}, {"GEN", "GEN 7"}});
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].book, "GEN");
    EXPECT_EQ(jobs[0].refs, (std::vector<std::string>{"GEN 1-3", "GEN 5"}));
    EXPECT_EQ(jobs[1].book, "EXO");
    EXPECT_EQ(jobs[2].refs, std::vector<std::string>{"GEN 7"});
    EXPECT_TRUE(RunJob::formJobs({}).empty());
}

// TeX searches the macros (with their subfolders), then the print folder
// alone, then what the process was given (an empty entry that stands for
// the system's path, a "." that is the print folder); a folder whose name
// the file search would misread is named from the print folder, where the
// TeX programs run, and one that cannot be refuses the job.
TEST(RunJob, TexInputsIsTheMacrosThenThePrintFolder)
{
    struct Case {
        std::string inherited, want;
    };
    for (const auto& c :
         {Case{"", "/m//:/p/print"}, Case{"/a::/b", "/m//:/p/print:/a:/b"}, Case{".:/p/print:/x", "/m//:/p/print:.:/x"},
          Case{"/m:/p/print//", "/m//:/p/print:/p/print//"}})
        EXPECT_EQ(RunJob::texinputs(c.inherited, "/p/print", "/m"), c.want) << c.inherited;
    for (const char* name : {"/p/A{B}/print", "/p/A$B/print", "/p/~A/print", "/p/A!!B/print", "/p/A:B/print"})
        EXPECT_EQ(RunJob::texinputs("", fs::path(name) / "local/quireset/C", "/m"), "/m//:.") << name;
    EXPECT_EQ(RunJob::texinputs("", "/p/A%B#C", "/m"), "/m//:/p/A%B#C");
    EXPECT_THROW(RunJob::texinputs("", "/p/print", "/m{1}"), qs::TypesetError);
}

// The TeX programs keep their heap and take huge pages; what the process
// was given for the allocator stands, and the rest of it is kept.
TEST(RunJob, AllocatorTunablesKeepWhatTheProcessWasGiven)
{
    const std::string ours = "glibc.malloc.trim_threshold=268435456:glibc.malloc.hugetlb=1";
    struct Case {
        std::string inherited, want;
    };
    for (const auto& c :
         {Case{"", ours}, Case{"glibc.rtld.nns=2", "glibc.rtld.nns=2:" + ours},
          Case{"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0:glibc.malloc.trim_threshold=268435456"},
          Case{"glibc.malloc.trim_threshold=0:glibc.malloc.hugetlb=2",
               "glibc.malloc.trim_threshold=0:glibc.malloc.hugetlb=2"},
          Case{"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:" + ours}})
        EXPECT_EQ(RunJob::allocatorTunables(c.inherited), c.want) << c.inherited;
}

// An adjustment list reaches TeX as its rows alone, each as the macros read
// it (a book code in any letter case): a line that is no row is named with
// its number and left out, as are a row's comment and whatever would be TeX
// of its own.
TEST(RunJob, AdjustmentListsReachTexAsCheckedRows)
{
    std::vector<std::string> leftOut;
    EXPECT_EQ(qs::checkedAdjList("JON 1.3 -1 % \\p 95 shorter\n"
                                 "JONL 2:4 +1[2]\n"
                                 "% a comment\n"
                                 "JON 3.1 {\\input x} -1\n"
                                 "jon 1.1 -1\n"
                                 "JON 1.5 +-1\\immediate\n"
                                 "\n"
                                 "JON 4.2 -2\r\n"
                                 "JON 4.3 \x07-1\n"
                                 "JON 4.4 +99999999999\n" // (more than TeX counts)
                                 "JON 4.5 -2147483647\n"
                                 "JON 4.6 -1\rJON 4.7 +1\r", // (lines ended by CR alone)
                                 &leftOut),
              "JON 1.3 -1\nJONL 2:4 +1[2]\nJON 1.1 -1\nJON 4.2 -2\nJON 4.5 -2147483647\nJON 4.6 -1\nJON 4.7 +1\n");
    ASSERT_EQ(leftOut.size(), 4u);
    EXPECT_EQ(leftOut[3].rfind("line 10: 'JON 4.4 +99999999999' asks for more lines than can be counted", 0), 0u)
        << leftOut[3];
    EXPECT_EQ(leftOut[0].rfind("line 4: 'JON 3.1 {\\input x} -1' is no row of the list", 0), 0u) << leftOut[0];
    EXPECT_EQ(leftOut[1].rfind("line 6: ", 0), 0u) << leftOut[1];
    EXPECT_EQ(leftOut[2].rfind("line 9: ", 0), 0u) << leftOut[2];
    EXPECT_EQ(leftOut[2].find('\x07'), std::string::npos) << leftOut[2];
}

TEST(RunJob, KeptVersionsMoveOneNumberUp)
{
    TempDir t;
    const fs::path pdf = t.write("job.pdf", "now");
    t.write("job_1.pdf", "one");
    t.write("job_2.pdf", "two");
    t.write("job_3.pdf", "three");
    RunJob::keepVersions(pdf, 3);
    EXPECT_EQ(qs::testing::readFile(pdf), "now");
    EXPECT_EQ(qs::testing::readFile(t.path / "job_1.pdf"), "now");
    EXPECT_EQ(qs::testing::readFile(t.path / "job_2.pdf"), "one");
    EXPECT_EQ(qs::testing::readFile(t.path / "job_3.pdf"), "two");
    RunJob::keepVersions(t.path / "none.pdf", 2); // nothing to keep: nothing happens
    EXPECT_FALSE(fs::exists(t.path / "none_1.pdf"));
}

// The whole program: every verse of Philemon in order on pages of the
// configured size.
TEST(Print, SampleBookToPdf)
{
    SamplePrint s;
    const auto r = s.print({"-b", "PHM"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("res=0"), std::string::npos) << r.output;
    const fs::path pdf = s.pdf("PHM");
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    // In the order the page sets it down: left column, then right column.
    const auto text = qs::call({"pdftotext", "-raw", pdf.string(), "-"});
    ASSERT_EQ(text.status, 0);
    // The opening words of every verse, in order (verse numbers at the start
    // of a paragraph are set apart, so the words are what is compared).
    const std::string flat = inkstave::Regex(R"(\s+)").sub(" ", text.output);
    const std::string usfm = qs::testing::readFile(s.prj / "58PHMBSB.SFM");
    const inkstave::Regex verse(R"(\\v (\d+) ([^\\\n]*))");
    std::size_t pos = 0;
    int verses = 0;
    for (const auto& m : verse.findAll(usfm)) {
        const auto words = inkstave::splitWs(m.group(2));
        if (words.size() < 2)
            continue;
        const std::string opening = words[0] + " " + words[1];
        const auto at = flat.find(opening, pos);
        ASSERT_NE(at, std::string::npos) << "verse " << m.group(1) << ": " << opening << "\n" << flat;
        pos = at + opening.size();
        ++verses;
    }
    EXPECT_GE(verses, 20);
    EXPECT_NE(text.output.find("spirit"), std::string::npos);
    const auto info = qs::call({"pdfinfo", pdf.string()});
    // The sample's configured page size is A5: 148 x 210 mm.
    inkstave::Regex size(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)");
    const auto m = size.search(info.output);
    ASSERT_TRUE(m) << info.output;
    EXPECT_NEAR(std::stod(std::string(m->group(1))), 148 / 25.4 * 72, 1.5);
    EXPECT_NEAR(std::stod(std::string(m->group(2))), 210 / 25.4 * 72, 1.5);
}

// Characters the font lacks print as nothing: the job's summary counts
// them and the layout report lists each.
TEST(Print, MissingCharactersAreCountedAndListed)
{
    SamplePrint s;
    std::string book = qs::testing::readFile(s.prj / "58PHMBSB.SFM");
    book.insert(book.find("\\v 2 "), "\\v 2 A \u230Afloor\u230B word. ");
    book.erase(book.find("\\v 2 ", book.find("\u230B")), 5);
    std::ofstream(s.prj / "58PHMBSB.SFM", std::ios::binary) << book;
    const auto r = s.print({"-R", "1", "-b", "PHM"});
    ASSERT_TRUE(fs::exists(s.pdf("PHM"))) << r.output;
    EXPECT_NE(r.output.find("Warning: 2 characters missing from the font Liberation Serif (printed as nothing): "
                            "\u230A U+230A, \u230B U+230B"),
              std::string::npos)
        << r.output;
    const std::string html = qs::testing::readFile(s.printdir / "BSB_Default_PHM_quir.html");
    EXPECT_NE(html.find("Missing Character: U+230A \u230A in font Liberation Serif"), std::string::npos);
    EXPECT_NE(html.find("Missing Character: U+230B \u230B in font Liberation Serif"), std::string::npos);
}

// A word longer than any line (XeTeX used to crash on one of thousands of
// letters) prints, broken where the lines end, and is named with its verse.
TEST(Print, AWordNoLineCanHoldPrintsAndIsNamed)
{
    SamplePrint s;
    std::string book = qs::testing::readFile(s.prj / "58PHMBSB.SFM");
    book.insert(book.find("\\v 3 ") + 5, std::string(5000, 'a') + " ");
    std::ofstream(s.prj / "58PHMBSB.SFM", std::ios::binary) << book;
    const auto r = s.print({"-R", "1", "-b", "PHM"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("PHM 1:3: a word of 5000 letters is longer than a line can hold"), std::string::npos)
        << r.output;
    const auto text = qs::call({"pdftotext", s.pdf("PHM").string(), "-"});
    EXPECT_GE(std::count(text.output.begin(), text.output.end(), 'a'), 5000) << "the word is printed";
}

TEST(Print, RunLimitAndKeptVersion)
{
    SamplePrint s;
    auto r = s.print({"-R", "1", "-b", "JUD"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(countOf(r.output, "; xetex "), 1) << r.output;
    EXPECT_EQ(r.output.find("Could not locate decorative PDF"), std::string::npos);
    const std::string first = qs::testing::readFile(s.pdf("JUD"));
    r = s.print({"-b", "JUD", "-D", "s_keepVersions=2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_GE(countOf(r.output, "; xetex "), 1);
    EXPECT_LE(countOf(r.output, "; xetex "), 5);
    const fs::path kept = s.prj / "local/quireset/BSB_Default_JUD_quir_1.pdf";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(qs::testing::readFile(kept), first);
    EXPECT_TRUE(fs::exists(s.pdf("JUD")));
}

// The configuration's change rules reach the print copy and the PDF.
TEST(Print, ChangeRulesReachTheBookCopy)
{
    SamplePrint s;
    std::ofstream(s.prj / "shared/quireset/Default/changes.txt") << "\"Onesimus\" > \"Usefulus\"\n";
    const auto r = s.print({"-R", "1", "-b", "PHM", "-D", "c_useProofsheetChanges=True"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string copy = qs::testing::readFile(s.printdir / "58PHMBSB-Default.SFM");
    EXPECT_NE(copy.find("my child Usefulus,"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("Onesimus"), std::string::npos);
    const auto text = qs::call({"pdftotext", s.pdf("PHM").string(), "-"});
    EXPECT_NE(text.output.find("Usefulus"), std::string::npos) << text.output;
}

// A book whose TeX breaks: XeTeX's exit status is the result, no PDF step
// runs and the failure comes with the log's excerpt and advice.
TEST(Print, BrokenTexInputFailsWithAdvice)
{
    SamplePrint s;
    std::ofstream(s.prj / "58PHMBSB.SFM", std::ios::app) << "\n\\p \\undefinedmacrozz x\n\\fig broken\n";
    std::ofstream(s.prj / "shared/quireset/Default/quireset-mods.tex") << "\\undefinedcontrolsequencezz\n";
    const auto r = s.print({"-b", "PHM", "-D", "c_useModsTex=true"});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(countOf(r.output, "; xetex "), 1) << r.output;
    EXPECT_NE(r.output.find("Failed to create: BSB_Default_PHM_quir.pdf"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Undefined control sequence"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("This might be related to a USFM marker error"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(s.printdir / "BSB_Default_PHM_quir.toc"));
    EXPECT_FALSE(fs::exists(s.pdf("PHM")));
}

// Without xdvipdfmx on the search path the job ends with result 4.
TEST(Print, MissingXdvipdfmxGivesFour)
{
    SamplePrint s;
    const fs::path bin = s.tmp.path / "bin";
    fs::create_directories(bin);
    for (const char* prog : {"xetex", "fc-list", "fc-cache", "fc-match", "kpsewhich"}) {
        for (const char* dir : {"/usr/bin", "/usr/local/bin"})
            if (fs::exists(fs::path(dir) / prog)) {
                fs::create_symlink(fs::path(dir) / prog, bin / prog);
                break;
            }
    }
    const auto r = s.print({"-R", "1", "-b", "JUD"}, {{"PATH", bin.string()}});
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.output.find("res=4"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("xdvipdfmx could not be started"), std::string::npos) << r.output;
}

// Faults of the job itself: nothing is reported as a success.
TEST(Print, JobFaultsAreFailures)
{
    {
        // No book can be copied into the print folder: the job is refused
        // with its reason.
        SamplePrint s;
        fs::create_directories(s.printdir / "58PHMBSB-Default.SFM");
        const auto r = s.print({"-b", "PHM"});
        EXPECT_EQ(r.status, 10) << r.output;
        EXPECT_NE(r.output.find("None of the books could be converted"), std::string::npos) << r.output;
    }
    {
        // The print folder cannot be made: the job fails with the reason.
        SamplePrint s;
        fs::remove_all(s.prj / "local");
        std::ofstream(s.prj / "local") << "not a folder";
        const auto r = s.print({"-b", "PHM"});
        EXPECT_EQ(r.status, qs::kResJobFailed) << r.output;
        EXPECT_NE(r.output.find("The print job failed"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("res=0"), std::string::npos) << r.output;
    }
}

// A page no text can be set in is refused before XeTeX runs: the reason
// names the settings, the status is not 0 and the previous PDF stays.
TEST(Print, ImpossiblePageLayoutsAreRefused)
{
    for (const char* define : {"s_margins=50", "ecb_pagesize=10mm, 10mm"}) {
        SamplePrint s;
        s.previousPdf("PHM");
        const auto r = s.print({"-b", "PHM", "-D", define});
        EXPECT_EQ(r.status, 10) << define << "\n" << r.output;
        EXPECT_NE(r.output.find("The text column would be "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("check the page width ("), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("xetex"), std::string::npos) << r.output;
        EXPECT_EQ(qs::testing::readFile(s.pdf("PHM")), "previous");
    }
}

namespace {

// The sample project open in a view of type V, its output kept, with the
// books given as a multiple-book scope; run() starts a single-pass job on it.
template <class V> struct ViewOnSample {
    SamplePrint s;
    qs::ProjectList tree;
    qs::IniFile user;
    qs::Options opts;
    std::ostringstream out;
    std::optional<V> view;
    explicit ViewOnSample(const std::string& books)
    {
        qs::registerRunJob();
        EXPECT_TRUE(tree.addTreedir(s.tree));
        view.emplace(&tree, &user, fs::path(QS_DATADIR) / "qsx2pdf", &opts);
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", "", false, false));
        view->setConfigId("Default");
        view->set("ecb_booklist", qs::Value(books));
        view->set("r_book", qs::Value("multiple"));
    }
    std::shared_ptr<qs::PrintJob> run(bool nothreads)
    {
        qs::JobStarter start(QS_DATADIR, fs::path(QS_DATADIR) / "qsx2pdf", opts);
        auto job = start(*view, qs::JobRequest{1, true, nothreads, std::nullopt});
        qs::setJobFactory(nullptr);
        return job;
    }
};

// A view whose progress report fails once the passes begin, on the job's
// worker thread.
class FailingView : public qs::ViewModel {
public:
    using qs::ViewModel::ViewModel;
    void incrementProgress(bool, const std::string& stage, int) override
    {
        if (stage == "lo") {
            worker = std::this_thread::get_id();
            throw std::runtime_error("progress display gone");
        }
    }
    void finished(bool passed) override { finishedWith = passed; }
    std::optional<bool> finishedWith;
    std::thread::id worker;
};

} // namespace

TEST(RunJob, ExceptionOnTheWorkerThreadFailsTheJob)
{
    ViewOnSample<FailingView> v("JUD");
    const auto job = v.run(false);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->res, qs::kResJobFailed);
    EXPECT_EQ(v.view->finishedWith, std::optional<bool>(false));
    EXPECT_NE(v.view->worker, std::this_thread::get_id());
    EXPECT_NE(v.out.str().find("progress display gone"), std::string::npos) << v.out.str();
    EXPECT_FALSE(qs::isLocked());
    EXPECT_FALSE(fs::exists(v.s.pdf("JUD")));
}

namespace {

// A view that records from which thread each progress report came, and
// whether it asked for the window's events to be dispatched.
class ProgressView : public qs::ViewModel {
public:
    using qs::ViewModel::ViewModel;
    void incrementProgress(bool inproc, const std::string& stage, int) override
    {
        std::lock_guard l(m);
        reports.push_back({stage, inproc, std::this_thread::get_id()});
    }
    struct Report {
        std::string stage;
        bool inproc;
        std::thread::id thread;
    };
    std::mutex m;
    std::vector<Report> reports;
};

} // namespace

// Only the thread that started the job asks for the window's events to be
// dispatched with its progress: the worker thread of the passes reports
// without (a window runs its main loop on the starting thread alone).
TEST(RunJob, OnlyTheStartingThreadDispatchesWithItsProgress)
{
    ViewOnSample<ProgressView> v("PHM");
    ASSERT_TRUE(v.run(false)); // (it fails in the finishing, which this test leaves out)
    std::set<std::string> onWorker;
    for (const auto& r : v.view->reports) {
        if (r.thread != std::this_thread::get_id())
            onWorker.insert(r.stage);
        EXPECT_TRUE(!r.inproc || r.thread == std::this_thread::get_id()) << r.stage << " from the worker thread";
    }
    EXPECT_EQ(onWorker, (std::set<std::string>{"lo", "xp", "fn"})) << v.out.str();
}

namespace {

// A view that records the books the job wipes and stops the job when its
// passes begin.
class WipeView : public FailingView {
public:
    using FailingView::FailingView;
    std::vector<std::string> wiped;
    void wipe_usfms(const std::vector<std::string>& books) override
    {
        wiped.insert(wiped.end(), books.begin(), books.end());
        FailingView::wipe_usfms(books);
    }
};

} // namespace

TEST(RunJob, LoadsTheHyphenationListAndReadsEditedBooksAfresh)
{
    ViewOnSample<WipeView> v("JUD RUT");
    std::ofstream(v.s.prj / "shared/quireset/hyphen-BSB.tex") << "\\hyphenation{\nNa-o-mi\n}\n";
    v.view->set("c_hyphenate", qs::Value(true));
    ASSERT_TRUE(v.run(true));
    ASSERT_NE(v.view->hyphenation, nullptr);
    EXPECT_EQ(v.view->hyphenation->get("naomi"), "Na-o-mi");
    EXPECT_EQ(v.view->wiped, (std::vector<std::string>{"JUD", "RUT"}));
}

// A book with parse problems prints, and the job says so with its outcome:
// their number and the first of them with book, line and column, on the
// output and (a window's job) on the status line.
TEST(RunJob, ParseErrorsOfThePrintedBooksAreTold)
{
    SamplePrint s;
    std::ofstream(s.prj / "32JONBSB.SFM", std::ios::binary)
        << "\\id JON broken\n\\h Jonah\n\\mt1 Jonah\n\\c 1\n\\p \\v 1 First verse.\n\\c x\n\\p stray text.\n"
           "\\p \\v 2 Second verse.\n\\p \\v \n\\p \\v 3 Third verse.\n";
    qs::registerRunJob();
    qs::ProjectList tree;
    ASSERT_TRUE(tree.addTreedir(s.tree));
    qs::IniFile user;
    qs::Options opts;
    qs::ViewModel view(&tree, &user, fs::path(QS_DATADIR) / "qsx2pdf", &opts);
    std::ostringstream out;
    view.out = &out;
    ASSERT_TRUE(view.setPrjid("BSB", "", false, false));
    view.setConfigId("Default");
    view.set("ecb_booklist", qs::Value("JON RUT"));
    view.set("r_book", qs::Value("multiple"));
    qs::JobStarter start(QS_DATADIR, fs::path(QS_DATADIR) / "qsx2pdf", opts);
    const auto job = start(view, qs::JobRequest{1, false, true, std::nullopt});
    qs::setJobFactory(nullptr);
    ASSERT_TRUE(job); // (without the PDF finishing, which the program registers)
    const std::string o = out.str();
    EXPECT_NE(o.find("Parse errors: 3 in JON\n"), std::string::npos) << o;
    EXPECT_NE(o.find("  JON 1:1 line 6, column 4: Bad verse or chapter number: 'x'\n"), std::string::npos) << o;
    EXPECT_NE(o.find(" line 9, column "), std::string::npos) << o;
    EXPECT_EQ(view.getText("l_statusLine"),
              "Parse errors: 3 (JON 1:1 line 6, column 4: Bad verse or chapter number: 'x' ...)");
}

// The rerun rules, with stand-in TeX programs first on the search path: each
// pass of the stand-in xetex writes the position files that its mode names.
TEST(Print, RerunRules)
{
    SamplePrint s;
    const fs::path bin = s.tmp.path / "fakebin";
    s.tmp.write("fakebin/xetex", R"(#!/bin/sh
for a; do job=$a; done
job=${job##*input }; job=${job%.tex}
n=$(cat passes 2>/dev/null || echo 0); n=$((n + 1)); echo $n > passes
printf '%s\n' "$@" > args
case "$FAKE_MODE" in
  picpages) echo "pass $n" > "$job.picpages" ;;
  toc) echo "pass $n" > "$job.toc"; echo "PARLOC: Contents set: main" > "$job.log" ;;
  unsettoc) echo "pass $n" > "$job.toc"; : > "$job.log" ;;
  sametoc) printf '\\doTOCline{JUD}{Jude}{Jude}{Jud}{1}\n' > "$job.toc"; echo "PARLOC: Contents set: main" > "$job.log" ;;
  settles) printf '\\doTOCline{JUD}{Jude}{Jude}{Jud}{1}\n' > "$job.toc"; echo "PARLOC: Contents set: main" > "$job.log"
           echo "positions" > "$job.parlocs" ;;
  delayed) printf '\\Rerun{x}\n' > "$job.delayed" ;;
  logasks) echo "PARLOC: Rerun." > "$job.log" ;;
  underfilled) printf 'Underfill[A]: [5] 40pt\nUnderfill[B]: [3] 20pt\n' > "$job.log" ;;
  fail) printf 'start\n! Emergency stop.\n<*> job\nend\n' > "$job.log"; echo "pass" > "$job.toc"; exit 3 ;;
  signal) kill -9 $$ ;;
esac
: > "$job.xdv"
)");
    s.tmp.write("fakebin/xdvipdfmx", R"(#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = "-o" ] && out=$2; shift; done
cp "$QS_SMALL_PDF" "$out"
)");
    fs::permissions(bin / "xetex", fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(bin / "xdvipdfmx", fs::perms::owner_all, fs::perm_options::add);
    // A real PDF for the stand-in xdvipdfmx to deliver.
    ASSERT_EQ(s.print({"-R", "1", "-b", "JUD"}).status, 0);
    const fs::path small = s.tmp.path / "small.pdf";
    fs::copy_file(s.pdf("JUD"), small);
    const char* path = std::getenv("PATH");
    struct Case {
        const char* mode;
        std::vector<std::string> extra;
        int status, passes;
        bool fresh = false; // the job's position files removed first
    };
    for (const auto& c :
         {Case{"picpages", {}, 0, 1},
          // the same contents on a second print: no pass to
          // catch up with them
          Case{"sametoc", {}, 0, 2}, Case{"sametoc", {}, 0, 1}, Case{"toc", {}, 0, 5}, Case{"toc", {"-R", "2"}, 0, 2},
          // contents that no table was set from ask for no pass
          Case{"unsettoc", {}, 0, 1}, Case{"underfilled", {}, 0, 1},
          // files that the first pass wrote and the second left as they
          // were: no third pass
          Case{"settles", {}, 0, 2, true}, Case{"delayed", {"-R", "3"}, 0, 3}, Case{"logasks", {"-R", "4"}, 0, 4},
          Case{"fail", {}, 3, 1}, Case{"signal", {}, qs::kResSignalBase + 9, 1}}) {
        fs::remove(s.printdir / "passes");
        if (c.fresh)
            for (const char* ext : {".toc", "_org.toc", ".parlocs", ".picpages"})
                fs::remove(s.printdir / (std::string("BSB_Default_JUD_quir") + ext));
        std::vector<std::string> args = c.extra;
        args.insert(args.end(), {"-b", "JUD"});
        const auto r = s.print(args, {{"PATH", bin.string() + ":" + (path ? path : "")},
                                      {"FAKE_MODE", c.mode},
                                      {"QS_SMALL_PDF", small.string()}});
        EXPECT_EQ(r.status, c.status) << c.mode << "\n" << r.output;
        EXPECT_EQ(qs::testing::readFile(s.printdir / "passes"), std::to_string(c.passes) + "\n") << c.mode << "\n"
                                                                                                 << r.output;
        // A failed step is told without a "Done" before it.
        EXPECT_EQ(r.output.find("Done\n") != std::string::npos, c.status == 0) << c.mode << "\n" << r.output;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(s.printdir / "BSB_Default_JUD_quir.toc")) << c.mode;
            // XeTeX failed, whatever its status: the log's excerpt is shown,
            // never the message of a PDF finishing failure.
            EXPECT_EQ(r.output.find("Faulty PDF"), std::string::npos) << c.mode << "\n" << r.output;
        }
        if (std::string(c.mode) == "underfilled") {
            // The layout report of a print without a window names the pages.
            const std::string html = qs::testing::readFile(s.printdir / "BSB_Default_JUD_quir.html");
            EXPECT_NE(html.find("Underfilled pages <b>(2)</b>: 3 5"), std::string::npos) << html;
        }
        if (std::string(c.mode) == "fail") {
            EXPECT_NE(r.output.find("Emergency stop"), std::string::npos) << r.output;
        }
        // Settings can come from files others send: TeX runs no programs.
        EXPECT_NE(qs::testing::readFile(s.printdir / "args").find("-no-shell-escape\n"), std::string::npos) << c.mode;
    }
    // A book list typed with a comma: the entry that is no book is named,
    // and the book beside it printed.
    const auto r = s.print({"-b", "JUD,E"}, {{"PATH", bin.string() + ":" + (path ? path : "")},
                                             {"FAKE_MODE", "picpages"},
                                             {"QS_SMALL_PDF", small.string()}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("'E' in the book list is no book or reference; it is left out"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("xetex BSB_Default_JUD_quir.tex"), std::string::npos) << r.output;
}

// A cold print whose front matter sets the table of contents takes two
// passes: the first sets a table of the job's books without page numbers,
// which takes the room of the real one, so the second keeps its pages.
TEST(Print, ContentsOfAColdPrintSettleInTwoPasses)
{
    SamplePrint s;
    s.contentsPage();
    const auto r = s.print({"-b", "RUT JON"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(countOf(r.output, "; xetex "), 2) << r.output;
    const std::string text = qs::call({"pdftotext", "-layout", s.pdf("RUT-JON").string(), "-"}).output;
    inkstave::Regex entry(R"(Jonah\s+(\d+))");
    const auto m = entry.search(text);
    ASSERT_TRUE(m) << text;
    const int page = std::stoi(std::string(m->group(1)));
    const std::string there =
        qs::call({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), s.pdf("RUT-JON").string(), "-"})
            .output;
    EXPECT_NE(there.find("Jonah"), std::string::npos) << page << "\n" << there;
}

// A font the settings name that is not installed (a configuration from a
// colleague) is named with each setting that names it before XeTeX runs,
// and the print is refused; a name XeTeX finds (a family, a second family
// name, a face's full name) goes to XeTeX.
TEST(Print, FontsThatAreNotInstalledAreNamedBeforeXetex)
{
    SamplePrint s;
    auto env = standIns(s, {{"xetex", "#!/bin/sh\n: > xetex-ran\nexit 7\n"}});
    const fs::path cfg = s.prj / "shared/quireset/Default/quireset.cfg";
    const std::string original = qs::testing::readFile(cfg);
    struct Case {
        std::vector<std::string> args;
        std::string fontregular; // in the configuration (empty: as the sample has it)
        const char* says;        // empty: XeTeX runs
    };
    const Case cases[] = {
        {{}, "Gentium Plus||false|false", "'Gentium Plus' (fontregular (bl_fontR)) is not installed"},
        {{"-D", "bl_fontR=No Such Font||false|false"}, "", "'No Such Font' (fontregular (bl_fontR)) is not installed"},
        {{"-D", "bl_fontR=Noto Serif|SemiBold|false|false"},
         "",
         "'Noto Serif SemiBold' (fontregular (bl_fontR)) is not installed"},
        {{"-D", "c_useFallbackFont=True", "-D", "bl_fontExtraR=Missing Extra||false|false"},
         "",
         "'Missing Extra' (fontextraregular (bl_fontExtraR)) is not installed"},
        // (the fallback font counts only when it is used)
        {{"-D", "bl_fontExtraR=Missing Extra||false|false"}, "", ""},
        {{}, "DejaVu Sans Condensed||false|false", ""},
        {{"-D", "bl_fontR=Charis SIL|mapping=mappings/arabic-indicdigits|false|false"}, "", ""},
        {{"-D", "bl_fontR=DejaVu Serif|Condensed|false|false"}, "", ""},
    };
    for (const Case& c : cases) {
        std::string text = original;
        if (!c.fontregular.empty())
            text = inkstave::Regex(R"(fontregular = [^\n]*)").sub("fontregular = " + c.fontregular, text);
        s.tmp.write(cfg, text);
        fs::remove(s.printdir / "xetex-ran");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-b", "JON"});
        const auto r = s.print(args, env);
        const std::string what = inkstave::join(c.args, " ") + " " + c.fontregular;
        if (!*c.says) {
            EXPECT_TRUE(fs::exists(s.printdir / "xetex-ran")) << what << "\n" << r.output;
            EXPECT_EQ(r.output.find("is not installed"), std::string::npos) << what << "\n" << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 10) << what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << what << "\n" << r.output;
        EXPECT_FALSE(fs::exists(s.printdir / "xetex-ran")) << what;
        EXPECT_EQ(r.output.find("not loadable"), std::string::npos) << what << "\n" << r.output;
    }
}

// Each fault of the change rules is told once in a print of several books,
// however many readers of the rules (the book cache, the job) and books
// meet it.
TEST(Print, ChangeRuleFaultsAreToldOnce)
{
    SamplePrint s;
    auto env = standIns(s, {{"xetex", "#!/bin/sh\nexit 7\n"}});
    s.tmp.write(s.prj / "shared/quireset/Default/changes.txt", "'(' > 'x'\nat GEN 1:x 'a' > 'b'\n'(a)' > '\\2'\n");
    const auto r = s.print({"-D", "c_useProofsheetChanges=True", "-b", "RUT JON MRK PHM"}, env);
    for (const char* fault : {"Regular expression error: missing )", "at reference error: Cannot parse reference",
                              "invalid group reference 2"})
        EXPECT_EQ(countOf(r.output, fault), 1) << fault << "\n" << r.output;
}

// A missing watermark is reported before the job, which goes on.
TEST(Print, MissingDecorationsAreReported)
{
    SamplePrint s;
    const auto r = s.print({"-R", "1", "-b", "JUD", "-D", "c_applyWatermark=true"});
    EXPECT_NE(r.output.find("Warning: Could not locate decorative PDF(s):"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Watermark"), std::string::npos) << r.output;
    EXPECT_EQ(countOf(r.output, "; xetex "), 1) << r.output;
}

// An included PDF that TeX's PDF reader cannot take (encrypted with a
// password or against copying, damaged) ends the job before XeTeX with the
// setting, the file and what is wrong, and the previous PDF stays; one that
// opens without a password and may be copied is included decrypted.
TEST(Print, EncryptedOrDamagedIncludedPdfs)
{
    SamplePrint s;
    s.previousPdf("JUD");
    const fs::path plain = fs::path(QS_DATADIR) / "decoration.pdf";
    auto encrypted = [&](const std::string& name, std::vector<std::string> how) {
        const fs::path out = s.tmp.path / name;
        std::vector<std::string> cmd{"qpdf", "--allow-weak-crypto", "--encrypt"};
        cmd.insert(cmd.end(), how.begin(), how.end());
        for (const auto& a : {std::string("--"), plain.string(), out.string()})
            cmd.push_back(a);
        EXPECT_EQ(qs::call(cmd).status, 0) << name;
        return out;
    };
    const std::string whole = qs::testing::readFile(plain);
    const fs::path cut = s.tmp.write("cut short.pdf", whole.substr(0, whole.size() / 2));
    const fs::path locked = encrypted("locked.pdf", {"user", "owner", "256"});
    const fs::path rc4 = encrypted("rc4 locked.pdf", {"user", "owner", "128", "--use-aes=n"});
    const fs::path nocopy = encrypted("no copy.pdf", {"", "owner", "256", "--extract=n"});
    const fs::path cfg = s.prj / "shared/quireset/Default/quireset.cfg";
    const std::string original = qs::testing::readFile(cfg);
    struct Case {
        const char* section;
        const char* lines;
        const char* setting;
        fs::path file;
        const char* fault;
    };
    const Case cases[] = {
        {"paper", "ifwatermark = True\nwatermarkpdf = ", "paper/watermarkpdf", locked, "opens only with a password"},
        {"paper", "ifwatermark = True\nwatermarkpdf = ", "paper/watermarkpdf", rc4, "opens only with a password"},
        {"paper", "ifwatermark = True\nwatermarkpdf = ", "paper/watermarkpdf", nocopy, "against copying"},
        {"paper", "ifwatermark = True\nwatermarkpdf = ", "paper/watermarkpdf", cut, "cannot be read as a PDF"},
        {"project", "ifinclfrontpdf = True\nfrontincludes = ", "FrontPDFs", locked, "opens only with a password"},
        {"project", "ifinclbackpdf = True\nbackincludes = ", "BackPDFs", cut, "cannot be read as a PDF"},
    };
    for (const auto& c : cases) {
        std::ofstream(cfg, std::ios::binary) << original;
        addToConfig(cfg, c.section, c.lines + c.file.string() + "\n");
        const auto r = s.print({"-R", "1", "-b", "JUD"});
        const std::string what = std::string(c.setting) + " " + c.file.filename().string();
        EXPECT_EQ(r.status, qs::kResJobFailed) << what << "\n" << r.output;
        for (const std::string& said : {std::string(c.setting), c.file.string(), std::string(c.fault)})
            EXPECT_NE(r.output.find(said), std::string::npos) << what << ": " << said << "\n" << r.output;
        EXPECT_EQ(countOf(r.output, "; xetex "), 0) << what << "\n" << r.output;
        EXPECT_EQ(qs::testing::readFile(s.pdf("JUD")), "previous") << what;
    }
    // Encrypted without a user password: printed from a decrypted copy.
    std::ofstream(cfg, std::ios::binary) << original;
    addToConfig(cfg, "paper",
                "ifwatermark = True\nwatermarkpdf = " + encrypted("open.pdf", {"", "owner", "256"}).string() + "\n");
    const auto r = s.print({"-R", "1", "-b", "JUD"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(qs::testing::readFile(s.pdf("JUD")), "previous");
    const auto staged =
        qs::call({"qpdf", "--show-encryption", (s.printdir / "BSB_Default_JUD_quir-watermark.pdf").string()});
    EXPECT_NE(staged.output.find("File is not encrypted"), std::string::npos) << staged.output;
}

// Text settings and the user's variables reach the job file as text: a TeX
// special cannot end a definition and run TeX of its own, and the values
// print as they were typed.
TEST(Print, TextSettingsAndVariablesArePrintedAsText)
{
    SamplePrint s;
    const fs::path leak = s.tmp.write("leak.tex", "LEAKEDHOSTNAME\n");
    const std::string input = "\\input " + (s.tmp.path / "leak").string();
    addToConfig(s.prj / "shared/quireset/Default/quireset.cfg", "vars",
                "maker = Smith & Sons {100%}\nsneaky = X}" + input + "\n");
    std::ofstream(s.prj / "66JUDBSB.SFM", std::ios::app)
        << "\n\\p Made by \\zvar|maker\\* titled \\zvar|toctitle\\* end\n";
    const auto r = s.print({"-R", "1", "-b", "JUD", "-D", "t_tocTitle=T}" + input});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string tex = qs::testing::readFile(s.printdir / "BSB_Default_JUD_quir.tex");
    EXPECT_NE(tex.find("\\defzvar{maker}{Smith \\Uchar38 \\Uchar32 Sons \\Uchar123 100\\Uchar37 \\Uchar125 }"),
              std::string::npos)
        << tex;
    EXPECT_NE(tex.find("\\defzvar{sneaky}{X\\Uchar125 \\Uchar92 input"), std::string::npos) << tex;
    const auto text = qs::call({"pdftotext", s.pdf("JUD").string(), "-"});
    const std::string flat = inkstave::Regex(R"(\s+)").sub(" ", text.output);
    EXPECT_NE(flat.find("Made by Smith & Sons {100%}"), std::string::npos) << flat;
    EXPECT_NE(flat.find("T}\\input /"), std::string::npos)
        << flat; // the title as typed (the line may break in the path)
    EXPECT_EQ(flat.find("LEAKEDHOSTNAME"), std::string::npos) << flat;
}

// Book text reaches TeX as text everywhere: braces and TeX specials in a
// book's names and the table of contents made of them, the macros' group
// characters in a heading, escaped backslashes and quotes and TeX specials
// in attributes (dropped, or read as a picture's) never stop the print nor
// show where they are not meant to.
TEST(Print, BookTextNeverRunsAsTex)
{
    SamplePrint s;
    s.contentsPage();
    fs::create_directories(s.prj / "figures");
    fs::copy_file(fs::path(QS_SOURCEDIR) / "tests/fuzz/corpus/picimage/small.jpg", s.prj / "figures/plain.jpg");
    std::string book = qs::testing::readFile(s.prj / "58PHMBSB.SFM");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\\toc1 The Letter to Philemon", "\\toc1 The Letter} to {Philemon %#$^&_~/"},
             {"\\toc2 Philemon", "\\toc2 Phil}{emon"},
             {"\\h Philemon", "\\h Phile\uFDEEmon"},
             {"\\s1 Greetings from Paul and Timothy",
              "\\s1 Greetings \\w pct|x-note=\"50% {#$^}\"\\w* from \\w dbl|lemma=\"a\\\\b\"\\w* Paul "
              "\uFDEFand Timothy"},
             {"\\v 1 ", "\\v 1 \\fig Cap{x}%|src=\"plain.jpg\" size=\"col\" ref=\"1:1}\" "
                        "alt=\"say \\\"hi\\\"\"\\fig* "}}) {
        const auto at = book.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        book.replace(at, from.size(), to);
    }
    s.tmp.write(s.prj / "58PHMBSB.SFM", book);
    const auto r = s.print({"-b", "PHM", "-D", "c_includeillustrations=True"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string flat =
        inkstave::Regex(R"(\s+)").sub(" ", qs::call({"pdftotext", s.pdf("PHM").string(), "-"}).output);
    // the contents ("~" is the text's unbreakable blank)
    EXPECT_NE(flat.find("The Letter} to {Philemon %#$^&_ /"), std::string::npos) << flat;
    EXPECT_NE(flat.find("Greetings pct from dbl Paul and Timothy"), std::string::npos) << flat;
    EXPECT_NE(flat.find("Cap{x}% (1:1})"), std::string::npos) << flat;
    EXPECT_EQ(flat.find("50%"), std::string::npos) << flat;
    EXPECT_NE(qs::call({"pdfimages", "-list", s.pdf("PHM").string()}).output.find("jpeg"), std::string::npos);
}

// A configuration whose name holds TeX specials prints: every name TeX reads
// is one it can read, and the PDF keeps the configuration's name.
TEST(Print, ConfigurationNamedWithTexSpecials)
{
    SamplePrint s;
    const std::string cfg = "A%B#{C} ~$&^";
    const fs::path cfgdir = s.prj / "shared/quireset" / cfg;
    fs::copy(s.prj / "shared/quireset/Default", cfgdir, fs::copy_options::recursive);
    std::ofstream(cfgdir / "quireset.sty") << "\\Marker p\n\\FirstLineIndent 0.5\n";
    const auto r = s.print({"-R", "1", "-b", "JUD", "-c", cfg});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(s.prj / "local/quireset" / ("BSB_" + cfg + "_JUD_quir.pdf"))) << r.output;
    std::string log;
    for (const auto& e : fs::directory_iterator(s.prj / "local/quireset" / cfg)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find_first_of("%#{}~$&^ "), std::string::npos) << name;
        if (e.path().extension() == ".log")
            log = qs::testing::readFile(e.path());
    }
    // (the configuration's sheet is read as the job's checked copy, in the
    // print folder, under a name TeX can read)
    EXPECT_TRUE(
        inkstave::Regex(R"(Reading Versanto stylesheet "BSB_[^"%#{}~$&^ ]*_JUD_quir-quireset\.sty")").search(log))
        << log;
}

// The finishing steps write the finished file named after the first step
// beside the delivered PDF, which stays the print as typeset; settings are
// not embedded yet, and the output says so.
TEST(Print, FinishingStepsWriteTheFileNamedAfterThem)
{
    SamplePrint s;
    struct Case {
        std::vector<std::string> defs;
        const char* written;
        const char* said;
    };
    for (const auto& c : {Case{{"fcb_outputFormat=CMYK"}, "_cmyk", ""}, Case{{"fcb_outputFormat=Gray"}, "_gray", ""},
                          Case{{"fcb_pagesPerSpread=4", "ecb_sheetSize=400mm, 560mm"}, "_4up", ""},
                          Case{{"c_inclSettingsInPDF=True"}, "", ""}}) {
        fs::remove_all(s.prj / "local");
        std::vector<std::string> args{"-R", "1", "-b", "JUD"};
        for (const auto& d : c.defs)
            args.insert(args.end(), {"-D", d});
        const auto r = s.print(args);
        ASSERT_EQ(r.status, 0) << c.defs[0] << "\n" << r.output;
        EXPECT_TRUE(fs::exists(s.pdf("JUD"))) << c.defs[0];
        if (*c.written) {
            EXPECT_TRUE(
                fs::exists(s.prj / "local/quireset" / ("BSB_Default_JUD_quir" + std::string(c.written) + ".pdf")))
                << c.defs[0];
        }
        EXPECT_FALSE(fs::exists(s.printdir / "BSB_Default_JUD_quir.prepress.pdf")) << c.defs[0];
        if (*c.said) {
            EXPECT_NE(r.output.find(c.said), std::string::npos) << c.defs[0] << "\n" << r.output;
        }
        EXPECT_EQ(r.output.find("settings are not embedded"), std::string::npos) << c.defs[0] << "\n" << r.output;
    }
}

// xdvipdfmx that fails part-way leaves the previous print as it was.
TEST(Print, FailedXdvipdfmxKeepsThePreviousPdf)
{
    SamplePrint s;
    ASSERT_EQ(s.print({"-R", "1", "-b", "JUD"}).status, 0);
    const std::string before = qs::testing::readFile(s.pdf("JUD"));
    const fs::path bin = s.tmp.path / "fakebin";
    s.tmp.write("fakebin/xdvipdfmx", R"(#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = "-o" ] && out=$2; shift; done
echo "%PDF-1.5 half written" > "$out"
echo "xdvipdfmx:fatal: out of disk" >&2
exit 1
)");
    fs::permissions(bin / "xdvipdfmx", fs::perms::owner_all, fs::perm_options::add);
    const char* path = std::getenv("PATH");
    const auto r = s.print({"-R", "1", "-b", "JUD"}, {{"PATH", bin.string() + ":" + (path ? path : "")}});
    EXPECT_EQ(r.status, qs::kResXdvipdfmxFailed) << r.output;
    EXPECT_EQ(qs::testing::readFile(s.pdf("JUD")), before);
    // Nothing half written is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(s.prj / "local/quireset"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BSB_Default_JUD_quir.pdf", "Default"}));
}

// A second print of one project and configuration while the first holds the
// print folder is refused with a message; once it is free, printing works.
TEST(Print, SecondPrintOfOneConfigurationIsRefused)
{
    SamplePrint s;
    fs::create_directories(s.printdir);
    {
        auto held = qs::FolderLock::tryLock(s.printdir);
        ASSERT_TRUE(held);
        const auto r = s.print({"-R", "1", "-b", "JUD"});
        EXPECT_EQ(r.status, 10) << r.output;
        EXPECT_NE(r.output.find("Another print of this configuration is running"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(s.pdf("JUD")));
    }
    const auto r = s.print({"-R", "1", "-b", "JUD"});
    EXPECT_EQ(r.status, 0) << r.output;
    // The program's lock is gone once it ends.
    EXPECT_TRUE(qs::FolderLock::tryLock(s.printdir));
}

// Front and back PDFs go into the print through the job's copies in the
// print folder, a page without content repaired.
TEST(Print, IncludedFrontAndBackPdfs)
{
    SamplePrint s;
    // One A5 page without a content stream.
    const fs::path front =
        s.tmp.write("my front.pdf", "%PDF-1.4\n"
                                    "1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                                    "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                                    "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 420 595]>> endobj\n"
                                    "trailer <</Root 1 0 R>>\n%%EOF\n");
    ASSERT_EQ(s.print({"-R", "1", "-b", "JUD"}).status, 0);
    auto pages = [&] {
        const auto info = qs::call({"pdfinfo", s.pdf("JUD").string()});
        const auto m = inkstave::Regex(R"(Pages:\s+(\d+))").search(info.output);
        return m ? std::stoi(std::string(m->group(1))) : -1;
    };
    const int plain = pages();
    addToConfig(s.prj / "shared/quireset/Default/quireset.cfg", "project",
                "ifinclfrontpdf = True\nfrontincludes = " + front.string() +
                    "\nifinclbackpdf = True\nbackincludes = " + front.string() + "\n");
    const auto r = s.print({"-R", "1", "-b", "JUD"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_GE(pages(), plain + 2) << r.output;
    // Each is the job's own copy in the print folder, named so in the TeX file.
    const std::string tex = qs::testing::readFile(s.printdir / "BSB_Default_JUD_quir.tex");
    for (const char* copy : {"-front1.pdf", "-back1.pdf"}) {
        EXPECT_TRUE(fs::exists(s.printdir / ("BSB_Default_JUD_quir" + std::string(copy)))) << copy;
        EXPECT_EQ(countOf(tex, std::string("quir") + copy + "}"), 1) << tex;
    }
}

namespace {

// A view whose table-of-contents title changes while the books are being
// converted, after the job's TeX model was made.
class ChangingView : public qs::ViewModel {
public:
    using qs::ViewModel::ViewModel;
    std::optional<std::string> getBookFilename(const std::string& bk) const override
    {
        const_cast<ChangingView*>(this)->set("t_tocTitle", qs::Value("Refreshed title"));
        return qs::ViewModel::getBookFilename(bk);
    }
};

} // namespace

// The TeX model is refilled from the view just before the job's TeX file is
// written.
TEST(RunJob, TexFileReflectsTheViewWhenItIsWritten)
{
    SamplePrint s;
    qs::registerRunJob();
    qs::ProjectList tree;
    ASSERT_TRUE(tree.addTreedir(s.tree));
    qs::IniFile user;
    qs::Options opts;
    opts.runs = 1;
    ChangingView view(&tree, &user, fs::path(QS_DATADIR) / "qsx2pdf", &opts);
    std::ostringstream out;
    view.out = &out;
    ASSERT_TRUE(view.setPrjid("BSB", "", false, false));
    view.setConfigId("Default");
    view.set("ecb_booklist", qs::Value("JUD"));
    view.set("r_book", qs::Value("multiple"));
    view.set("t_tocTitle", qs::Value("First title"));
    qs::JobStarter start(QS_DATADIR, fs::path(QS_DATADIR) / "qsx2pdf", opts);
    const auto job = start(view, qs::JobRequest{1, true, false, std::nullopt});
    qs::setJobFactory(nullptr);
    ASSERT_TRUE(job);
    const std::string tex = qs::testing::readFile(s.printdir / "BSB_Default_JUD_quir.tex");
    EXPECT_NE(tex.find("\\defzvar{toctitle}{Refreshed title}"), std::string::npos) << tex << out.str();
}

// Every style-sheet message of the log summary stands on its own line.
TEST(Print, StyleSheetMessagesEachOnTheirOwnLine)
{
    SamplePrint s;
    const auto r = s.print({"-R", "1", "-b", "JUD", "-D", "c_useModsSty=True"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(
        inkstave::Regex(R"(\nWarning: Versanto stylesheet "(\.\./)*shared/quireset/Default/quireset-mods\.sty" )"
                        R"(not found\n)")
            .search(r.output))
        << r.output;
    for (const auto& line : inkstave::split(r.output, "\n"))
        EXPECT_LE(countOf(line, "Versanto stylesheet"), 1) << line;
}

TEST(RunJob, RegistersTheModuleReaderOfTheArchive)
{
    SamplePrint s;
    qs::registerRunJob();
    qs::ProjectList tree;
    ASSERT_TRUE(tree.addTreedir(s.tree));
    qs::IniFile user;
    qs::ViewModel view(&tree, &user, fs::path(QS_DATADIR) / "qsx2pdf");
    std::ostringstream out;
    view.out = &out;
    ASSERT_TRUE(view.setPrjid("BSB", ""));
    const fs::path plan = s.prj / "plan.sfm";
    std::ofstream(plan) << "\\id XXM\n\\mt1 Readings\n\\ref RUT 1:16-17\n\\refnp JON 1:1\n\\p The end.\n";
    ASSERT_TRUE(qs::moduleBookRefs());
    EXPECT_EQ(qs::moduleBookRefs()(view, plan), (std::set<std::string>{"RUT", "JON"}));
    qs::setJobFactory(nullptr);
}

// A conversion script that fails for one book ends the job with that
// failure: no PDF that lacks the book under a report of success.
TEST(Print, AFailingConversionScriptEndsTheJob)
{
    SamplePrint s;
    const fs::path script =
        s.tmp.write("conv.sh", "#!/bin/sh\ncase \"$1\" in *JON*) exit 3;; esac\ncp \"$1\" \"$2\"\n");
    fs::permissions(script, fs::perms::owner_all);
    addToConfig(s.prj / "shared/quireset/Default/quireset.cfg", "project",
                "processscript = True\nwhen2processscript = after\nselectscript = " + script.string() + "\n");
    const auto r = s.print({"-R", "1", "-b", "RUT JON"});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("conv.sh"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(s.pdf("RUT-JON")));
}

// Faults of the machine end the job and keep the previous PDF, where a
// fault of one book's text would only skip that book: a book the program
// has no right to read, and a print folder on a full disk.
TEST(Print, MachineFaultsWhileConvertingEndTheJob)
{
    {
        SamplePrint s;
        s.previousPdf("MRK-PHM");
        fs::permissions(s.prj / "42MRKBSB.SFM", fs::perms::none);
        std::vector<std::string> wrap;
        std::map<std::string, std::optional<std::string>> env;
        if (::geteuid() == 0) {
            // The superuser reads any file: the print runs as nobody, with a
            // copy of the program's data it may read wherever the tree is.
            fs::copy(fs::path(QS_DATADIR), s.tmp.path / "data", fs::copy_options::recursive);
            env["QUIRESET_DATADIR"] = (s.tmp.path / "data").string();
            ASSERT_EQ(qs::call({"chown", "-R", "65534:65534", s.tmp.path.string()}).status, 0);
            wrap = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        }
        const auto r = s.print({"-R", "1", "-b", "MRK PHM"}, env, wrap);
        EXPECT_EQ(r.status, qs::kResJobFailed) << r.output;
        EXPECT_NE(r.output.find("Permission denied"), std::string::npos) << r.output;
        EXPECT_EQ(qs::testing::readFile(s.pdf("MRK-PHM")), "previous");
    }
    {
        SamplePrint s;
        if (qs::call({"unshare", "-rm", "true"}).status != 0)
            GTEST_SKIP() << "no user namespace to mount a small disk in";
        s.previousPdf("JON");
        fs::create_directories(s.printdir);
        // The print folder on a disk of 64 KiB with one block left.
        const auto r =
            s.print({"-R", "1", "-b", "JON"}, {},
                    {"unshare", "-rm", "sh", "-c",
                     "mount -t tmpfs -o size=64k tmpfs \"$0\" && head -c 61440 /dev/zero > \"$0/fill\" && exec \"$@\"",
                     s.printdir.string()});
        EXPECT_EQ(r.status, qs::kResJobFailed) << r.output;
        EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
        EXPECT_EQ(qs::testing::readFile(s.pdf("JON")), "previous");
    }
}

// Every character of a book reaches TeX as text: what TeX cannot read as
// such (a doubled backslash in the text or in the \\id line, one that starts
// no marker, control characters; a NUL byte, which no longer makes a small
// book read as UTF-16) is left out and named with its book, chapter and
// verse, an escaped backslash of an attribute stays, and the book prints.
TEST(Print, EveryCharacterOfABookReachesTexAsText)
{
    SamplePrint s;
    std::string jon = qs::testing::readFile(s.prj / "32JONBSB.SFM");
    auto put = [&](const std::string& at, const std::string& with) {
        const auto p = jon.find(at);
        ASSERT_NE(p, std::string::npos) << at;
        jon.insert(p + at.size(), with);
    };
    put("\\id JON", " a \\\\ b");
    put("\\v 3 ", "Jonah \\\\ went ");
    put("\\v 4 ", "\\ then ");
    put("\\v 5 ", std::string("\x0b", 1));
    put("\\v 6 ", std::string("\x01", 1));
    put("\\v 7 ", std::string("\x7f", 1));
    put("\\v 8 ", std::string("\0", 1));
    put("\\v 9 ", "\\w Hebrew|lemma=\"a\\\\b\"\\w* ");
    s.tmp.write(s.prj / "32JONBSB.SFM", jon);
    const auto r = s.print({"-R", "1", "-b", "JON"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* named :
         {"JON: \"\\\\\" is no marker", "JON 1:3: \"\\\\\" is no marker", "JON 1:4: a \"\\\" that starts no marker",
          "JON 1:5: U+000B (a control character)", "JON 1:6: U+0001", "JON 1:7: U+007F", "JON 1:8: U+0000"})
        EXPECT_NE(r.output.find(named), std::string::npos) << named << "\n" << r.output;
    EXPECT_EQ(r.output.find("JON 1:9:"), std::string::npos) << r.output;
    const std::string text = qs::call({"pdftotext", s.pdf("JON").string(), "-"}).output;
    for (const char* word : {"Jonah went", "Hebrew", "Nineveh"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
}

// A disk that fills while XeTeX writes ends the job with status 5 and names
// the disk; the previous PDF stays. Told by what XeTeX says, and on a real
// disk of 64 KiB, which the books fit on and XeTeX's files do not.
TEST(Print, ADiskThatFillsWhileXetexWritesEndsTheJob)
{
    {
        SamplePrint s;
        s.previousPdf("JON");
        const auto env = standIns(
            s, {{"xetex", "#!/bin/sh\necho 'This is XeTeX'\necho '[1] [2'\necho 'xetex: fwrite: No space left on "
                          "device' >&2\nexit 1\n"}});
        const auto r = s.print({"-R", "1", "-b", "JON"}, env);
        EXPECT_EQ(r.status, qs::kResJobFailed) << r.output;
        EXPECT_NE(r.output.find("The disk is full: the disk mounted at /"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(s.printdir.string()), std::string::npos) << r.output;
        EXPECT_EQ(qs::testing::readFile(s.pdf("JON")), "previous");
    }
    {
        SamplePrint s;
        if (qs::call({"unshare", "-rm", "true"}).status != 0)
            GTEST_SKIP() << "no user namespace to mount a small disk in";
        s.previousPdf("JON");
        fs::create_directories(s.printdir);
        const auto r = s.print({"-R", "1", "-b", "JON"}, {},
                               {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$@\"",
                                s.printdir.string()});
        EXPECT_EQ(r.status, qs::kResJobFailed) << r.output;
        EXPECT_NE(r.output.find("The disk is full: the disk mounted at " + s.printdir.string()), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("Underfull"), std::string::npos) << r.output;
        EXPECT_EQ(qs::testing::readFile(s.pdf("JON")), "previous");
    }
}

// xdvipdfmx that ends well with its PDF cut short (a full disk): the PDF is
// checked, the job fails with the reason and the previous PDF stays.
TEST(Print, TruncatedPdfIsRefused)
{
    SamplePrint s;
    s.previousPdf("PHM");
    // Half of a real PDF, with the whole one's count of bytes written.
    const std::string whole = "'" + (fs::path(QS_DATADIR) / "decoration.pdf").string() + "'";
    const std::string script = R"(#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = "-o" ] && out=$2; shift; done
size=$(wc -c < WHOLE)
head -c $((size / 2)) WHOLE > "$out"
echo "$size bytes written"
)";
    const auto env = standIns(s, {{"xdvipdfmx", inkstave::replaceAll(script, "WHOLE", whole)}});
    const auto r = s.print({"-R", "1", "-b", "PHM"}, env);
    EXPECT_EQ(r.status, qs::kResXdvipdfmxFailed) << r.output;
    EXPECT_NE(r.output.find("did not write the whole PDF (is the disk full?)"), std::string::npos) << r.output;
    EXPECT_EQ(qs::testing::readFile(s.pdf("PHM")), "previous");
}

// --timeout stops XeTeX that runs past it; the job says so and keeps the
// previous PDF, and nothing of the stopped pass keeps running.
TEST(Print, TimeoutStopsXetex)
{
    SamplePrint s;
    s.previousPdf("PHM");
    const fs::path pidfile = s.tmp.path / "xetex.pid";
    const auto env = standIns(s, {{"xetex", "#!/bin/sh\necho $$ > '" + pidfile.string() + "'\nexec sleep 120\n"}});
    const auto r = s.print({"--timeout", "2", "-b", "PHM"}, env);
    EXPECT_EQ(r.status, qs::kResJobFailed) << r.output;
    EXPECT_NE(r.output.find("time limit of 2 seconds (--timeout)"), std::string::npos) << r.output;
    EXPECT_EQ(qs::testing::readFile(s.pdf("PHM")), "previous");
    pid_t pid = 0;
    std::ifstream(pidfile) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(qs::testing::processEnded(pid)) << "the stopped XeTeX still runs";
}

// A line TeX cannot read whole (a book on one line, a long setting) is
// broken up; when a pass fails all the same, XeTeX's own error line is shown.
TEST(Print, LongLinesPrintAndXetexErrorsAreShown)
{
    SamplePrint s;
    std::string book = qs::testing::readFile(s.prj / "58PHMBSB.SFM");
    const auto body = book.find("\\c 1");
    ASSERT_NE(body, std::string::npos);
    std::string oneLine = book.substr(body);
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    while (oneLine.size() < 250000)
        oneLine += " \\p \\v 26 " + std::string(100, 'x') + " filler words of a long closing paragraph";
    std::ofstream(s.prj / "58PHMBSB.SFM", std::ios::binary) << book.substr(0, body) << oneLine << "\n";
    // (a setting as long as one may be, in letters of three bytes: more than
    // TeX reads of a line)
    std::string copyright = "Copyright";
    while (copyright.size() < 240000)
        copyright += " \u0b95\u0bbe\u0b95";
    addToConfig(s.prj / "shared/quireset/Default/quireset.cfg", "project", "copyright = " + copyright + "\n");
    auto r = s.print({"-R", "1", "-b", "PHM"});
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 3000);

    const auto env = standIns(s, {{"xetex", "#!/bin/sh\necho '! Unable to read an entire line---bufsize=200000.'\n"
                                            "echo 'Please increase buf_size in texmf.cnf.'\nexit 1\n"}});
    r = s.print({"-R", "1", "-b", "PHM"}, env);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("! Unable to read an entire line"), std::string::npos) << r.output;
}

// A print that is killed takes its XeTeX with it.
TEST(Print, KilledPrintLeavesNoXetexRunning)
{
    SamplePrint s;
    const fs::path pidfile = s.tmp.path / "xetex.pid";
    const auto env =
        standIns(s, {{"xetex", "#!/bin/sh\necho $$ $PPID > '" + pidfile.string() + ".new'\nmv '" + pidfile.string() +
                                   ".new' '" + pidfile.string() + "'\nexec sleep 120\n"}});
    std::thread printing([&] { s.print({"-b", "PHM"}, env); });
    pid_t xetex = 0, program = 0;
    qs::testing::waitForFile([&] { return static_cast<bool>(std::ifstream(pidfile) >> xetex >> program); });
    ASSERT_GT(program, 0) << "the stand-in XeTeX never ran";
    ::kill(program, SIGKILL);
    printing.join();
    const bool gone = qs::testing::ends(xetex);
    EXPECT_TRUE(gone) << "XeTeX outlived the killed print";
    if (!gone)
        ::kill(xetex, SIGKILL);

    // The next print runs (the killed one's lock ended with it) and clears
    // the PDF a killed xdvipdfmx would have left half written.
    const fs::path partial = s.prj / "local/quireset/.BSB_Default_PHM_quir.partial.pdf";
    std::ofstream(partial) << "%PDF-1.5 half";
    const auto r = s.print({"-b", "PHM"}, standIns(s, {{"xetex", "#!/bin/sh\nexit 1\n"}}));
    EXPECT_EQ(r.output.find("Another print"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("; xetex "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(partial));
}

TEST(Print, WhatKilledPrintsLeftIsRemoved)
{
    SamplePrint s;
    const fs::path pdfs = s.prj / "local/quireset";
    fs::create_directories(s.printdir);
    // Temporary files of whole-file writes and unfinished xdvipdfmx output,
    // as prints killed on the way leave them.
    const std::vector<fs::path> leftovers{s.printdir / ".BSB_Default_PHM_quir.tex.Ab12Cd",
                                          s.printdir / ".58PHMBSB-Default.SFM.x9Y8z7",
                                          s.printdir / ".BSB_Default_PHM_quir.prepress.partial.pdf",
                                          pdfs / ".BSB_Default_PHM_quir.pdf.QwErT1",
                                          pdfs / ".BSB_Default_PHM_quir_cmyk.pdf.a1b2c3",
                                          pdfs / ".BSB_Default_PHM_quir.partial.pdf"};
    // Another configuration's (it may be printing now) and real files.
    const std::vector<fs::path> kept{pdfs / ".BSB_Other_PHM_quir.pdf.a1b2c3",
                                     pdfs / ".BSB_Default_PHM_quir_quir.pdf.a1b2c3",
                                     pdfs / "BSB_Default_PHM_quir_1.pdf", s.printdir / "notes.txt"};
    for (const auto& f : leftovers)
        std::ofstream(f) << "left";
    for (const auto& f : kept)
        std::ofstream(f) << "kept";
    s.print({"-b", "PHM"}, standIns(s, {{"xetex", "#!/bin/sh\nexit 1\n"}}));
    for (const auto& f : leftovers)
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : kept)
        EXPECT_TRUE(fs::exists(f)) << f;
}

// The job's TeX reads only the print folder and the macros, and writes
// only in the print folder: TeX code that a received
// configuration carries (its quireset-mods.tex) cannot read or write a file
// elsewhere, absolute or climbing out with "..".
TEST(Print, TexReadsAndWritesOnlyWhereTheJobNeeds)
{
    SamplePrint s;
    s.tmp.write("secret.txt", "SECRET-OUTSIDE\n");
    s.tmp.write(s.prj / "shared/quireset/inside.txt", "INSIDE-LINE\n");
    const fs::path mods = s.prj / "shared/quireset/Default/quireset-mods.tex";
    auto tries = [&](const std::vector<std::string>& names, const std::string& more) {
        std::string tex = "\\def\\try#1{\\immediate\\openin9=\"#1\" \\ifeof9 \\immediate\\write16{REFUSED #1}"
                          "\\else\\immediate\\read9 to\\x \\immediate\\write16{READ #1 \\x}\\immediate\\closein9 "
                          "\\fi}\n";
        for (const auto& n : names)
            tex += "\\try{" + n + "}\n";
        std::ofstream(mods) << tex << more;
    };
    const std::string secret = (s.tmp.path / "secret.txt").string();
    tries({secret, "../../../../secret.txt", "shared/quireset/inside.txt"}, "");
    auto r = s.print({"-R", "1", "-b", "PHM", "-D", "c_useModsTex=True"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = qs::testing::readFile(s.printdir / "BSB_Default_PHM_quir.log");
    EXPECT_NE(log.find("REFUSED " + secret), std::string::npos) << log;
    EXPECT_NE(log.find("REFUSED ../../../../secret.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("REFUSED shared/quireset/inside.txt"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET-OUTSIDE"), std::string::npos) << log;

    // Writing outside the print folder ends the run; nothing is written.
    const fs::path escape = s.tmp.path / "escape.txt";
    tries({}, "\\immediate\\openout8=\"" + escape.string() + "\"\\immediate\\write8{x}\\immediate\\closeout8\n");
    r = s.print({"-R", "1", "-b", "PHM", "-D", "c_useModsTex=True"});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(escape));

    // xdvipdfmx reads what the XDV names unasked: a special that would have
    // it embed another file, in any spelling it takes, or a picture from
    // outside the job's folders stops the print before it runs.
    const std::string pic =
        s.tmp.write("private.jpg", qs::readFileBytes(fs::path(QS_SOURCEDIR) / "tests/fuzz/corpus/picimage/small.jpg"))
            .string();
    const std::pair<std::string, std::string> leaks[] = {
        {"\\special{pdf:fstream @leak (" + secret + ")}", "pdf:fstream (" + secret + ")"},
        {"\\special{ pdf: fstream @leak (" + secret + ")}", "pdf:fstream (" + secret + ")"},
        {"\\special{pdf:fstream @leak <" + hex(secret) + ">}", "pdf:fstream (" + secret + ")"},
        {"\\setbox0\\hbox{\\XeTeXpicfile \"" + pic + "\" width 1cm}\\shipout\\box0", "the picture " + pic},
        {"\\shipout\\hbox{\\special{pdf:image width 1cm (" + pic + ")}}", "the picture " + pic},
    };
    for (const auto& [tex, said] : leaks) {
        tries({}, tex + "\\special{pdf:docinfo<</Keywords @leak>>}\n");
        fs::remove(s.pdf("PHM"));
        r = s.print({"-R", "1", "-b", "PHM", "-D", "c_useModsTex=True"});
        EXPECT_EQ(r.status, 4) << tex << "\n" << r.output;
        EXPECT_NE(r.output.find("asks xdvipdfmx to read what the print does not: " + said), std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(s.pdf("PHM")));
    }
}

// The job's TeX reads the macros and the print folder, nothing else: not a
// file outside the tree, not the project's files by their path in it, not
// a file of the print folder's subfolders by its name (what the job wants
// read there, it names); also in a tree under a folder whose name TeX's file
// search reads as its own syntax.
TEST(Print, TexReadsOnlyTheMacrosAndThePrintFolder)
{
    SamplePrint s("My Bibles!{1}$~");
    s.tmp.write("secret.txt", "SECRET-OUTSIDE\n");
    s.tmp.write(s.prj / "shared/quireset/inside.txt", "INSIDE-LINE\n");
    s.tmp.write(s.printdir / "x/below.txt", "BELOW-LINE\n");
    s.tmp.write(s.printdir / "here.txt", "HERE-LINE\n");
    const std::string secret = (s.tmp.path / "secret.txt").string();
    std::ofstream(s.prj / "shared/quireset/Default/quireset-mods.tex")
        << "\\def\\try#1{\\immediate\\openin9=\"#1\" \\ifeof9 \\immediate\\write16{REFUSED #1}\\else"
           "\\immediate\\read9 to\\x \\immediate\\write16{READ #1 \\x}\\immediate\\closein9 \\fi}\n"
        << "\\try{" << secret << "}\\try{shared/quireset/inside.txt}\\try{below.txt}\\try{here.txt}\n";
    const auto r = s.print({"-R", "1", "-b", "PHM", "-D", "c_useModsTex=True"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = qs::testing::readFile(s.printdir / "BSB_Default_PHM_quir.log");
    for (const std::string& refused : {secret, std::string("shared/quireset/inside.txt"), std::string("below.txt")})
        EXPECT_NE(log.find("REFUSED " + refused), std::string::npos) << refused << "\n" << log;
    EXPECT_NE(log.find("READ here.txt HERE-LINE"), std::string::npos) << log;
    for (const char* never : {"SECRET-OUTSIDE", "INSIDE-LINE", "BELOW-LINE"})
        EXPECT_EQ(log.find(never), std::string::npos) << never;
    EXPECT_NE(qs::call({"pdftotext", s.pdf("PHM").string(), "-"}).output.find("Philemon"), std::string::npos);
}

// A cover picture chosen outside the project still prints: the job copies
// it where its restricted TeX reads.
TEST(Print, CoverPictureFromOutsideTheProjectPrints)
{
    SamplePrint s;
    const fs::path art = s.tmp.path / "art" / "cover.jpg";
    fs::create_directories(art.parent_path());
    fs::copy_file(fs::path(QS_SOURCEDIR) / "tests/fuzz/corpus/picimage/small.jpg", art);
    std::ofstream(s.prj / "shared/quireset/Default/quireset.sty", std::ios::app)
        << "\n\\Marker cat:coverfront|esb\n\\BgImage " << art.string() << "\n";
    const auto r = s.print({"-R", "1", "-b", "PHM", "-D", "c_makeCoverPage=True"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(s.printdir / "tmpPics/style1-cover.jpg"));
    EXPECT_EQ(r.output.find("MISSING"), std::string::npos) << r.output;
    const auto images = qs::call({"pdfimages", "-list", s.pdf("PHM").string()});
    EXPECT_GE(countOf(images.output, "jpeg"), 1) << images.output;
}
