// The program's command line: the option record, its parser and help text,
// and the shell-like splitting of the QUIRESET_OPTS variable.
//
// Options follow the usual conventions: "-b GEN", "-bGEN", "--books GEN",
// "--books=GEN", a unique prefix of a long option ("--boo"), several short
// flags together ("-Pq"), and "--" ends the options.
#pragma once

#include "core/coreerror.h"
#include "services/base/error.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs {

struct Options {
    std::optional<std::string> pid;         // project id, configuration file or archive
    std::optional<std::string> books;       // -b
    std::optional<std::string> config;      // -c
    int runs = 0;                           // -R
    bool print = false;                     // -P
    std::vector<std::string> projects;      // -p, repeatable
    std::optional<std::string> directory;   // -d
    std::optional<std::string> lang;        // -L
    std::optional<std::string> extract;     // -Z
    std::optional<std::string> action;      // -A
    std::optional<std::string> macros;      // -m
    std::optional<std::string> module;      // -M
    bool testing = false;                   // -T
    bool quiet = false;                     // -q
    std::optional<std::string> logging;     // -l
    std::string logfile = "quireset.log";   // --logfile
    int timeout = 1200;                     // --timeout
    bool debug = false;                     // --debug
    std::optional<std::string> capture;     // -C
    std::vector<std::string> fontpaths;     // -f, repeatable
    bool nofontcache = false;               // --nofontcache
    bool testsuite = false;                 // --testsuite
    std::optional<std::string> difffile;    // -F
    int diffpages = 0;                      // --diffpages
    std::optional<std::string> diffoutfile; // --diffoutfile
    int diffdpi = 0;                        // --diffdpi
    int pdfversion = 14;                    // -V
    bool nointernet = false;                // -N
    std::optional<int> port;                // -n
    // -D key=value in the order given; a later key replaces an earlier
    // one in place. Absent when no -D was given.
    std::optional<std::vector<std::pair<std::string, std::string>>> define;
    int extras = 0;        // -z
    bool identify = false; // -I
    int experimental = 0;  // -E

    bool help = false; // -h was given: the caller prints helpText()
    bool headless() const { return print || action.has_value(); }
    // The record for logs: "Namespace(books=..., ...)".
    std::string str() const;
};

// A command line that cannot be read: the message says what and where.
class UsageError : public CoreError {
public:
    using CoreError::CoreError;
};

// Parses arguments (without the program name) into opts: a value given here
// replaces one already in opts; repeatable options (-p, -f, -D) add to it.
// Throws UsageError.
void parseArgs(const std::vector<std::string>& args, Options& opts);

// The usage line and the full help of every option.
std::string usageText(const std::string& prog = "quireset");
std::string helpText(const std::string& prog = "quireset");

// Splits a text the way a POSIX shell splits words: blanks separate, single
// quotes keep everything, double quotes keep all but backslash escapes of
// '"', '\', '$' and '`', a backslash outside quotes escapes the next
// character. Throws UsageError for an unclosed quote.
std::vector<std::string> shellSplit(const std::string& text);

} // namespace qs
