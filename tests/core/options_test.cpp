/*
 * Each test feeds parseArgs a ready-made list of words and reads the outcome from the fields of an
 * Options object owned by the caller. Because the object is passed in, two parses can share it,
 * which is how settings from an environment string are laid down first and then overridden by the
 * command line. shellSplit turns such a string into the word list that parseArgs takes. Input that
 * cannot be read comes back as a UsageError, whose text the tests search for a telling fragment.
 */
#include "core/options.h"

#include <gtest/gtest.h>

using qs::Options;
using qs::parseArgs;
using qs::UsageError;

TEST(Options, AcceptsTheUsualForms)
{
    Options o;
    // The forms mixed here are a value joined to its short option ("-z7" gives 7), a value after
    // "=", a cluster of flags ("-PqT" sets three), and a shortened long name. "--logf" works
    // because no other option starts that way; "--log" would fit both "--logging" and "--logfile".
    parseArgs({"-bGEN EXO", "--config=Proof", "--run", "3", "-PqT", "-p", "/a", "--projects", "/b", "-z7", "-n", "8080",
               "--nofontcache", "--logf", "none", "-V", "17", "ABC"},
              o);
    EXPECT_EQ(o.books, "GEN EXO");
    EXPECT_EQ(o.config, "Proof");
    EXPECT_EQ(o.runs, 3);
    EXPECT_TRUE(o.print && o.quiet && o.testing && o.nofontcache);
    EXPECT_EQ(o.projects, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(o.extras, 7);
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(o.logfile, "none");
    EXPECT_EQ(o.pdfversion, 17);
    EXPECT_EQ(o.pid, "ABC");
    EXPECT_TRUE(o.headless());

    // A fresh object shows the defaults, with define still empty rather than an empty list.
    Options d;
    EXPECT_EQ(d.logfile, "quireset.log");
    EXPECT_EQ(d.timeout, 1200);
    EXPECT_EQ(d.pdfversion, 14);
    EXPECT_FALSE(d.define.has_value());
    // After "--" a word with a leading dash is taken as the project ID instead of an option.
    parseArgs({"--", "-odd-name"}, d);
    EXPECT_EQ(d.pid, "-odd-name");
}

TEST(Options, EnvironmentFirstThenCommandLine)
{
    Options o;
    parseArgs(qs::shellSplit("-p /a -c First -D a=1 -f '/my fonts' OLD"), o);
    // The second parse goes into the same object. Lists grow ("/a", then "/b"), single values are
    // replaced, and define merges by key, so "a" keeps its first place but changes from 1 to 2.
    parseArgs({"-p", "/b", "-c", "Second", "-D", "a=2", "-D", "b=x", "-D", "f=Charis SIL|mapping=x=y|false|", "NEW"},
              o);
    EXPECT_EQ(o.projects, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(o.fontpaths, (std::vector<std::string>{"/my fonts"}));
    EXPECT_EQ(o.config, "Second");
    EXPECT_EQ(o.pid, "NEW");
    // This must stop the test on failure, since the next check dereferences the optional.
    ASSERT_TRUE(o.define);
    // (the key ends at the first "=": a font's features may hold more)
    EXPECT_EQ(*o.define, (std::vector<std::pair<std::string, std::string>>{
                             {"a", "2"}, {"b", "x"}, {"f", "Charis SIL|mapping=x=y|false|"}}));
}

TEST(Options, RefusesWhatItCannotRead)
{
    // Each message is a fragment, not the full text. "--diff" is ambiguous because four options
    // begin with it, "-b" does not swallow "-P" as its value, and "DEF" is left over once "ABC"
    // has filled the one positional place.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-D", "novalue"}, "expected 'key=value'"},
        {{"-D", "=value"}, "expected 'key=value'"},
        {{"-R", "many"}, "invalid int value: 'many'"},
        {{"--diff", "x"}, "ambiguous option"},
        {{"--nosuch"}, "unrecognized arguments: --nosuch"},
        {{"-Y"}, "unrecognized arguments"},
        {{"-b"}, "expected one argument"},
        {{"-b", "-P"}, "expected one argument"},
        {{"--print=yes"}, "ignored explicit argument"},
        {{"ABC", "DEF"}, "unrecognized arguments: DEF"},
    };
    for (const auto& [args, msg] : cases) {
        Options o;
        try {
            parseArgs(args, o);
            // Reached when parseArgs did not throw; the failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << args[0];
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(msg), std::string::npos) << e.what();
        }
    }
    Options o;
    parseArgs({"-n", "-5"}, o); // a negative number is a value, not an option
    EXPECT_EQ(o.port, -5);
}

TEST(Options, HelpListsEveryOption)
{
    Options o;
    parseArgs({"--he"}, o);
    EXPECT_TRUE(o.help);
    const std::string help = qs::helpText();
    for (const char* name : {"--books",
                             "--config",
                             "--runs",
                             "--print",
                             "--projects",
                             "--directory",
                             "--lang",
                             "--zip",
                             "--action",
                             "--macros",
                             "--module",
                             "--testing",
                             "--quiet",
                             "--logging",
                             "--logfile",
                             "--timeout",
                             "--debug",
                             "--capture",
                             "--fontpath",
                             "--nofontcache",
                             "--testsuite",
                             "--difffile",
                             "--diffpages",
                             "--diffoutfile",
                             "--diffdpi",
                             "--pdfversion",
                             "--nointernet",
                             "--port",
                             "--define",
                             "--extras",
                             "--identify",
                             "--experimental",
                             "Quireset command-line interface",
                             "Project ID or full path to a quireset.cfg file"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

TEST(Options, ShellSplitting)
{
    // Quoted and bare pieces that touch form one word, so 'c'd"e" becomes cde. An empty pair of
    // quotes yields one empty word, while empty text yields no words.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"  -p  /a\t-q ", {"-p", "/a", "-q"}},
        {"-p '/my projects' -D \"t_a=x \\\"y\\\"\"", {"-p", "/my projects", "-D", "t_a=x \"y\""}},
        {"a\\ b 'c'd\"e\"", {"a b", "cde"}},
        {"''", {""}},
        {"", {}},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(qs::shellSplit(text), want) << text;
    // An unclosed quote raises the same exception type as a bad option, so one handler can serve
    // both steps.
    EXPECT_THROW(qs::shellSplit("-p 'open"), UsageError);
}
