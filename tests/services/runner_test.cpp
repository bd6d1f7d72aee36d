#include "services/files/runner.h"

#include "testdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qs::RunOptions;

namespace {
const std::string helper = QS_CHILD_HELPER;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

TEST(Runner, StatusOutputAndErrorsAreDistinct)
{
    RunOptions quiet;
    quiet.errors = RunOptions::Errors::Discard;
    auto r = qs::call({helper, "out", "hello", "err", "discarded", "exit", "3"}, quiet);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "hello");

    RunOptions merge;
    merge.errors = RunOptions::Errors::Merge;
    EXPECT_EQ(qs::call({helper, "out", "a", "err", "b", "out", "c"}, merge).output, "abc");

    EXPECT_EQ(qs::checkoutput({helper, "out", "fine"}), "fine");
    try {
        qs::checkoutput({helper, "out", "partial", "exit", "2"});
        FAIL() << "a non-zero status must throw";
    } catch (const qs::ProgramNotFound&) {
        FAIL() << "a failing program is not a missing one";
    } catch (const qs::ProcessError& e) {
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.output, "partial");
    }
    EXPECT_THROW(qs::call({"/nonexistent/quireset-no-such-program"}), qs::ProgramNotFound);
    EXPECT_THROW(qs::checkoutput({"quireset-no-such-program-anywhere"}), qs::ProgramNotFound);
    EXPECT_THROW(qs::call({}), qs::ProgramNotFound);
}

TEST(Runner, ArgumentsPassUnchangedWithoutShell)
{
    const std::string tricky = "a b; echo $HOME `id` \"q\" 'x' * \\";
    EXPECT_EQ(qs::checkoutput({helper, "out", tricky}), tricky);
}

TEST(Runner, WorkingFolderAndEnvironmentAreTheChilds)
{
    const fs::path dir = qs::testing::freshTempDir();
    fs::create_directories(dir);
    const auto before = fs::current_path();
    RunOptions opts;
    opts.cwd = dir;
    opts.env["QS_RUNNER_VAR"] = "set for child";
    opts.env["HOME"] = std::nullopt;
    EXPECT_EQ(qs::checkoutput({helper, "pwd", "-"}, opts), fs::canonical(dir).string());
    EXPECT_EQ(qs::checkoutput({helper, "env", "QS_RUNNER_VAR"}, opts), "set for child");
    EXPECT_EQ(qs::checkoutput({helper, "env", "HOME"}, opts), "<unset>");
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(std::getenv("QS_RUNNER_VAR"), nullptr);

    RunOptions missing;
    missing.cwd = dir / "absent";
    try {
        qs::call({helper}, missing);
        FAIL();
    } catch (const qs::ProgramNotFound&) {
        FAIL() << "a missing folder is not a missing program";
    } catch (const qs::ProcessError& e) {
        EXPECT_NE(std::string(e.what()).find("absent"), std::string::npos);
    }
    fs::remove_all(dir);
}

TEST(Runner, OutputToFileAndUndecodableBytes)
{
    const fs::path dir = qs::testing::freshTempDir();
    const fs::path log = dir / "out.log";
    RunOptions opts;
    opts.outputFile = log;
    opts.errors = RunOptions::Errors::Merge;
    auto r = qs::call({helper, "out", "to file ", "err", "and errors", "exit", "1"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(slurp(log), "to file and errors");
    fs::remove_all(dir);

    EXPECT_EQ(qs::checkoutput({helper, "bad", "-"}), "ok");
}

TEST(Runner, StartfileIgnoresMissingPaths)
{
    EXPECT_FALSE(qs::startfile("/nonexistent/quireset/file.pdf"));
    EXPECT_TRUE(qs::platformBindir().starts_with("linux_"));
    EXPECT_EQ(qs::texProgram("xdvipdfmx").parent_path().filename(), qs::platformBindir());
}

TEST(Runner, FclistNamesFontFiles)
{
    const std::string out = qs::fclist("DejaVu Sans", "Book");
    EXPECT_NE(out.find("DejaVuSans.ttf"), std::string::npos) << out;
}
