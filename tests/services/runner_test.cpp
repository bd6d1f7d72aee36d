/*
 * Starts real child processes through qs::call and qs::checkoutput and checks their status,
 * output, surroundings and lifetime. Most children are one helper program that takes its
 * instructions as pairs of words, so a single command line decides what goes to each stream and
 * how the child ends. call hands a non-zero status back to the caller, whereas checkoutput throws
 * it. The last test forks, because it has to kill the program that started the child.
 */
#include "services/files/runner.h"

#include "support/processes.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qs::RunOptions;

namespace {
const std::string helper = QS_CHILD_HELPER;

} // namespace

TEST(Runner, StatusOutputAndErrorsAreDistinct)
{
    RunOptions quiet;
    quiet.errors = RunOptions::Errors::Discard;
    // The pairs read as: write "hello" to the output, write "discarded" to the errors, end with
    // status 3.
    auto r = qs::call({helper, "out", "hello", "err", "discarded", "exit", "3"}, quiet);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "hello");

    RunOptions merge;
    merge.errors = RunOptions::Errors::Merge;
    // The b goes to the error stream between two writes to the output, so "abc" checks the order
    // of the merged text as well as its content.
    EXPECT_EQ(qs::call({helper, "out", "a", "err", "b", "out", "c"}, merge).output, "abc");

    EXPECT_EQ(qs::checkoutput({helper, "out", "fine"}), "fine");
    try {
        // ProgramNotFound is caught first, so it is told apart even if it is itself a kind of
        // ProcessError.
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
    // A shell would change nearly every part of this text: blanks split it, the semicolon ends a
    // command, $HOME and the backquotes expand, and quotes vanish. Getting it back as one equal
    // argument shows that no shell came between.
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
    // An empty optional removes the variable from the child's environment, which is not the same
    // as setting it to an empty text.
    opts.env["HOME"] = std::nullopt;
    // The temporary folder may be reached through a symbolic link, so the expected path is
    // resolved before it is compared with what the child reports.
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
    // With an output file the result's output stays empty; merged errors follow the output into
    // the file.
    opts.outputFile = log;
    opts.errors = RunOptions::Errors::Merge;
    auto r = qs::call({helper, "out", "to file ", "err", "and errors", "exit", "1"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(qs::testing::readFile(log), "to file and errors");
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
    // This needs the DejaVu fonts installed on the machine that runs the tests.
    const std::string out = qs::fclist("DejaVu Sans", "Book");
    EXPECT_NE(out.find("DejaVuSans.ttf"), std::string::npos) << out;
}

// A child still running at the deadline is stopped, whether its output is
// captured or goes to a file.
TEST(Runner, DeadlineStopsTheChild)
{
    const fs::path dir = qs::testing::freshTempDir();
    for (const bool toFile : {false, true}) {
        RunOptions opts;
        if (toFile)
            opts.outputFile = dir / "out.log";
        // The deadline is a point in time, not a duration, so it is computed anew in each round
        // just before the call.
        opts.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // A child that would run far longer than the deadline.
        const auto r = qs::call({"sleep", "3600"}, opts);
        EXPECT_TRUE(r.timedOut) << toFile;
        // A child ended by a signal reports the negative signal number, which keeps it apart from
        // ordinary exit statuses of 0 and above.
        EXPECT_EQ(r.status, -SIGTERM) << toFile;
    }
    // A deadline far beyond what the child takes, however busy the machine.
    RunOptions roomy;
    roomy.deadline = std::chrono::steady_clock::now() + std::chrono::hours(24);
    const auto r = qs::call({helper, "out", "in time"}, roomy);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.output, "in time");
    fs::remove_all(dir);
}

// A program killed while its child runs takes the child with it.
TEST(Runner, ChildDiesWithTheProgram)
{
    const fs::path dir = qs::testing::freshTempDir();
    fs::create_directories(dir);
    const fs::path pidfile = dir / "pid";
    // The fork plays the program that gets killed, so the test process itself survives to look at
    // the child.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        RunOptions opts;
        opts.outputFile = "/dev/null";
        // The argument after the script becomes $0, here the path of the pid file. exec keeps the
        // process number, so the number written by the shell is that of the running sleep.
        qs::call({"sh", "-c", "echo $$ > \"$0\"; exec sleep 3600", pidfile.string()}, opts);
        ::_exit(0);
    }
    pid_t child = 0;
    qs::testing::waitForFile([&] {
        // The shell creates the file before it writes the number, so an existing file may still be
        // empty. Waiting goes on until a positive number can be read.
        std::ifstream in(pidfile);
        return static_cast<bool>(in >> child) && child > 0;
    });
    ASSERT_GT(child, 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // The sleeping process is not a direct child of the test, so waitpid cannot report on it and
    // it is watched by its number instead.
    EXPECT_TRUE(qs::testing::ends(child)) << "the child outlived its program";
    // If the check above failed, the sleep would otherwise stay around for an hour.
    if (!qs::testing::processEnded(child))
        ::kill(child, SIGKILL);
    fs::remove_all(dir);
}
