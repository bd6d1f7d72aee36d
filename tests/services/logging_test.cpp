/*
 * Exercises the logging code through its public calls: level parsing, the formatter, the tree of
 * named loggers, the stream adapter and both ways of configuring it. The logger tests hang a
 * Capture on a logger, log through QS_LOG and compare the formatted lines; the configuration tests
 * write into a temporary directory and read back a log file or an error text. Loggers are looked
 * up by name and are shared by the whole process, so what one test sets on them could reach the
 * next. The fixture therefore resets the logging state after each test.
 */
#include "services/logging.h"

#include "services/files/fileio.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lg = qs::logging;

namespace {

// The inherited formatter is used without being set here, so the tests rely on a handler having
// one by the time a record arrives. Its output for them is the bare message: "trace 5", with no
// level or name.
struct Capture : lg::Handler {
    std::vector<std::string> lines;
    void emit(const lg::Record& r) override { lines.push_back(formatter->format(r)); }
};

// TearDown runs after a failed ASSERT as well, so levels, handlers and a propagate flag set on a
// shared logger do not depend on the test body reaching its end to be undone.
class Logging : public ::testing::Test {
protected:
    void TearDown() override { lg::reset(); }
};

} // namespace

TEST_F(Logging, LevelsFromNamesAndNumbers)
{
    // Names match in any letter case and a number may have blanks around it. Empty text and "1x"
    // give nullopt, so a number with letters behind it is refused whole and not read as 1.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"debug", 10},       {"INFO", 20}, {"Warn", 30}, {"warning", 30},           {"ERROR", 40},
        {"critical", 50},    {"7", 7},     {" 15 ", 15}, {"verbose", std::nullopt}, {"", std::nullopt},
        {"1x", std::nullopt}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(lg::parseLevel(text), want) << text;
    EXPECT_EQ(lg::levelName(30), "WARNING");
    // A number without a name of its own still gets a text.
    EXPECT_EQ(lg::levelName(7), "Level 7");
}

TEST_F(Logging, ProgramFormatHasTimeMillisecondsUnitAndLine)
{
    lg::Formatter f(lg::kFormat, lg::kDateFormat);
    lg::Record r{"quireset", lg::INFO,
                 "hello",    "/src/core/startup.cpp",
                 42,         std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(7)};
    const std::string s = f.format(r);
    // "01/Jan/1970 00:00:00.007 INFO:startup(42) hello" in the local zone.
    ASSERT_GE(s.size(), 24u);
    EXPECT_EQ(s.substr(2, 1), "/");
    EXPECT_EQ(s.substr(6, 6), "/1970 ");
    // The date takes 11 characters, the blank 1 and the time 8, so the milliseconds start at
    // offset 20. The unit "startup" is the source path without its folders and extension.
    EXPECT_EQ(s.substr(20), ".007 INFO:startup(42) hello");
    // 05d pads 20 with zeros to five digits; -6s is a minimum width, so the eight letters of
    // "quireset" are not cut; %% gives one percent sign; an unknown key comes out as written, but
    // without its conversion letter.
    EXPECT_EQ(lg::Formatter("%(levelno)05d|%(name)-6s|%%|%(unknown)s").format(r), "00020|quireset|%|%(unknown)");
}

TEST_F(Logging, RecordsPropagateToAncestorsAndRespectLevels)
{
    auto root = std::make_shared<Capture>();
    auto child = std::make_shared<Capture>();
    // This is the handler's own level, tested in addition to the logger's: "trace 5" passes the
    // logger and reaches root, while child drops it.
    child->level = lg::WARNING;
    lg::getLogger().addHandler(root);
    // Neither "unit" nor "unit.part" has a level yet, so both take this one from the root logger.
    lg::getLogger().setLevel(lg::TRACE);
    auto& a = lg::getLogger("unit");
    auto& ab = lg::getLogger("unit.part");
    a.addHandler(child);
    QS_LOG(ab, lg::TRACE) << "trace " << 5;
    QS_LOG(ab, lg::ERROR) << "bad";
    // The nearest ancestor with a level decides, so "unit.part" now follows INFO from "unit" and
    // no longer TRACE from the root.
    a.setLevel(lg::INFO);
    int built = 0;
    QS_LOG(ab, lg::DEBUG) << ++built; // below the level: nothing is built
    EXPECT_EQ(built, 0);
    EXPECT_EQ(root->lines, (std::vector<std::string>{"trace 5", "bad"}));
    EXPECT_EQ(child->lines, (std::vector<std::string>{"bad"}));
    // The record stops at "unit" and its own handlers, so root still holds the two earlier lines.
    a.propagate = false;
    QS_LOG(a, lg::ERROR) << "kept below";
    EXPECT_EQ(root->lines.size(), 2u);
}

TEST_F(Logging, UnitLoggerSeesLevelsAndHandlersSetLater)
{
    constexpr auto unitLog = &lg::named<"unit.named">;
    unitLog(); // looked up before the configuration, as a unit's first record would
    auto h = std::make_shared<Capture>();
    lg::getLogger("unit.named").addHandler(h);
    lg::getLogger("unit.named").setLevel(lg::ERROR);
    // Both ways of asking give the same object, which is why a reference taken before the
    // configuration sees the handler and level set afterwards.
    EXPECT_EQ(&unitLog(), &lg::getLogger("unit.named"));
    QS_LOG(unitLog(), lg::WARNING) << "below";
    QS_LOG(unitLog(), lg::ERROR) << "kept";
    EXPECT_EQ(h->lines, (std::vector<std::string>{"kept"}));
}

TEST_F(Logging, StreamLoggerLogsLineByLine)
{
    auto cap = std::make_shared<Capture>();
    auto& l = lg::getLogger("stream");
    l.addHandler(cap);
    l.setLevel(lg::INFO);
    lg::StreamLogger sink(l, lg::ERROR);
    // Blanks and tabs at a line's end are cut and lines with nothing else are dropped. The last
    // two blanks have no line end yet; the next write completes them to another blank line, which
    // is dropped as well.
    sink.write("first  \nsecond\t\n\n  ");
    sink.write("   \n");
    EXPECT_EQ(cap->lines, (std::vector<std::string>{"first", "second"}));
}

TEST_F(Logging, BasicConfigTruncatesTheFile)
{
    const auto dir = qs::testing::freshTempDir();
    qs::writeFileAtomic(dir / "q.log", "old content\n");
    lg::basicConfig(lg::DEBUG, dir / "q.log");
    QS_LOG(lg::getLogger("quireset"), lg::DEBUG) << "fresh";
    const std::string text = qs::readFileBytes(dir / "q.log");
    EXPECT_EQ(text.find("old"), std::string::npos);
    // The search stops at the bracket because the number after it is the source line of the QS_LOG
    // call above, which moves with edits.
    EXPECT_NE(text.find(" DEBUG:logging_test("), std::string::npos);
    // Missing parent folders are not created; the failure reaches the caller.
    EXPECT_THROW(lg::basicConfig(lg::DEBUG, dir / "no" / "such" / "q.log"), std::filesystem::filesystem_error);
}

TEST_F(Logging, FileConfigSetsLoggersHandlersAndFormatters)
{
    const auto dir = qs::testing::freshTempDir();
    const auto logfile = (dir / "out.log").string();
    // The log file's path is spliced into the args line between two runs of literals. An empty
    // "handlers=" is valid and leaves the root logger without handlers.
    qs::writeFileAtomic(dir / "log.cfg", "[loggers]\nkeys=root,view\n"
                                         "[handlers]\nkeys=file\n"
                                         "[formatters]\nkeys=plain\n"
                                         "[logger_root]\nlevel=ERROR\nhandlers=\n"
                                         "[logger_view]\nlevel=DEBUG\nhandlers=file\nqualname=view\npropagate=0\n"
                                         "[handler_file]\nclass=logging.FileHandler\nlevel=DEBUG\nformatter=plain\n"
                                         "args=('" +
                                             logfile +
                                             "', 'w')\n"
                                             "[formatter_plain]\nformat=%(levelname)s %(name)s: %(message)s\n");
    lg::fileConfig(dir / "log.cfg");
    QS_LOG(lg::getLogger("view"), lg::DEBUG) << "shown";
    // "other" has no section, so it inherits ERROR (40) from the root and WARNING (30) is dropped.
    QS_LOG(lg::getLogger("other"), lg::WARNING) << "below root level";
    EXPECT_EQ(qs::readFileBytes(logfile), "DEBUG view: shown\n");
}

TEST_F(Logging, FileConfigRefusesWhatItCannotReadLiterally)
{
    const auto dir = qs::testing::freshTempDir();
    // Each pair holds a configuration and a piece of the message it must raise. In the first one
    // args contains a call, which is refused and not evaluated.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[handlers]\nkeys=h\n[handler_h]\nclass=StreamHandler\nargs=(open('/etc/passwd'),)\n", "sys.stdout"},
        {"[handlers]\nkeys=h\n[handler_h]\nclass=os.system\n", "unknown handler class"},
        {"[loggers]\nkeys=root\n[logger_root]\nlevel=LOUD\n", "unknown level"},
        {"[loggers]\nkeys=root\n[logger_root]\nhandlers=nope\n", "unknown handler"},
        {"[loggers]\nkeys=x\n", "[logger_x] is missing"},
    };
    for (const auto& [text, msg] : cases) {
        qs::writeFileAtomic(dir / "bad.cfg", text);
        try {
            lg::fileConfig(dir / "bad.cfg");
            // Reached when fileConfig accepts the text; the failure is recorded and the remaining
            // cases still run.
            ADD_FAILURE() << text;
        } catch (const lg::ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(msg), std::string::npos) << e.what();
        }
    }
    // A missing file raises the same error type as bad content, so one catch covers both.
    EXPECT_THROW(lg::fileConfig(dir / "missing.cfg"), lg::ConfigError);
}
