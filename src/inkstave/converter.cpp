/*
 * Turns a command line into converted books and an exit status. The arguments become lists of
 * values by key, the lists become one plan, and the books are then converted against that plan,
 * which no longer changes. A conversion prints nothing itself but fills a record, and one function
 * passes the records to the log and the streams in input order, so the books can run on several
 * threads while the messages read as if they ran in turn. The planning steps depend on their
 * order: formats are inferred from the files found, and grammars and output names from the
 * formats.
 */
#include "inkstave/converter.h"

#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "inkstave/utils.h"
#include "inkstave/validating/validating.h"

#include <glob.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace inkstave {

namespace fs = std::filesystem;

// How often one problem message is printed per book before it is only counted.
constexpr std::size_t kRepeatsShown = 10;

// Gives the values in command-line order. A key that was never given reads as an empty list, so
// callers can loop without testing first.
const std::vector<std::string>& ConvArgs::all(const std::string& k) const
{
    // Static, so that the reference returned for an absent key stays valid after the call.
    static const std::vector<std::string> none;
    auto it = values.find(k);
    return it == values.end() ? none : it->second;
}

namespace {

// The one table behind both parsing and help: readCommandLine looks names up in it and usage
// prints it, so an entry added here is accepted and listed at once.
std::vector<ConvOption> baseOptions()
{
    // The key says where values are stored, not what they do: the presence of "canonical" turns
    // canonicalising off, and the writers test it negated.
    return {
        {{"-o", "--outfile"}, "outfile", true, "Output file or directory, with inferred format"},
        {{"-F", "--outformat"}, "outformat", true, "Output format [usfm, usx, usj, usfm3.0] if not inferrable"},
        {{"-I", "--informat"}, "informat", true, "Input format [usfm, usx, usj] if not inferrable"},
        {{"-x", "--extfiles"}, "extfiles", true, "markers.ext files to include (repeatable)"},
        {{"-g", "--grammar"}, "grammar", true, "Grammar file to use, if needed"},
        {{"-R", "--refs"}, "refs", true, "Extract a reference list (repeatable)"},
        {{"--intro"}, "intro", false, "Include intro material before references output"},
        {{"-e", "--esids"}, "esids", false, "Add esids, vids, sids, etc. to USX output"},
        {{"-S", "--strict"}, "strict", false, "Be strict in parsing"},
        {{"-v", "--version"}, "version", true, "Set USFM version [3.1]"},
        {{"-V", "--validate"}, "validate", false, "Use validating parser for USFM"},
        {{"-C", "--canonical"}, "canonical", false, "Do not canonicalise"},
        {{"-A", "--ascii"}, "ascii", false, "Output as ASCII only in json"},
        {{"-l", "--logging"}, "logging", true, "Set logging level to usfmconv.log"},
        {{"-q", "--quiet"}, "quiet", false, "Don't say much"},
        {{"--nooutput"}, "nooutput", false, "Don't output any data"},
        {{"-h", "--help"}, "help", false, "Show this help"},
    };
}

std::string usage(const std::vector<ConvOption>& opts)
{
    std::string s = "usage: inkstave [options] infile...\n  infile              Input file(s) supports wildcards\n";
    for (const auto& o : opts) {
        std::string names = join(o.names, ", ");
        if (o.takesValue)
            names += " VALUE";
        // Pads the names to 18 columns. "-S, --strict" has 12 characters and gets 6 spaces; "-F,
        // --outformat VALUE" has 21 and gets one, because the unsigned subtraction would wrap
        // around.
        s += "  " + names + std::string(names.size() < 18 ? 18 - names.size() : 1, ' ') + "  " + o.help + "\n";
    }
    return s;
}

// The converter's log file, "usfmconv.log" in the working directory.
class Log {
public:
    // Starts the log afresh for this run. The level is set only once the file is open; on failure
    // the log stays closed, later calls drop their messages and the run goes on.
    void open(int level, std::ostream& err)
    {
        file_.open("usfmconv.log", std::ios::trunc);
        if (!file_) {
            err << "Exception cannot create usfmconv.log\n";
            return;
        }
        level_ = level;
    }
    // Lets a caller skip work whose messages would be dropped, such as installing the trace sink.
    bool enabled(int level) const { return file_.is_open() && level >= level_; }
    // The line is the source line the caller passes in, not one of the book. There is no lock
    // here: records are told on the main thread, and the parser's trace is used only when books
    // run one after the other.
    void operator()(int level, int line, const std::string& msg, std::string_view module = "converter")
    {
        if (!file_.is_open() || level < level_)
            return;
        const auto now = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        // The calendar time has whole seconds only, so the fraction is taken from the clock
        // itself: 1234567 ms since the epoch leaves 567.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%d/%b/%Y %H:%M:%S", &tm);
        char msbuf[8];
        std::snprintf(msbuf, sizeof msbuf, ".%03d", static_cast<int>(ms));
        file_ << buf << msbuf << " " << levelName(level) << ":" << module << "(" << line << ") " << msg << "\n";
        // Flushed line by line, so that what was logged reaches the file even if the process dies
        // in a later book.
        file_.flush();
    }

private:
    // A level between two names takes the lower one, so 35 is WARNING; below 10 the number itself
    // is shown.
    static std::string levelName(int l)
    {
        if (l >= 50)
            return "CRITICAL";
        if (l >= 40)
            return "ERROR";
        if (l >= 30)
            return "WARNING";
        if (l >= 20)
            return "INFO";
        if (l >= 10)
            return "DEBUG";
        return "Level " + std::to_string(l);
    }
    std::ofstream file_;
    int level_ = 1000;
};

// Takes a number or a level name in either case. For anything else the result is empty, and
// converterMain then opens no log.
std::optional<int> logLevel(const std::string& v)
{
    std::string_view t = trim(v);
    // At most eight digits, which always fit an int. A longer number falls through to the names
    // and matches none of them.
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos && t.size() < 9)
        return leadingInt(t);
    const std::string u = asciiUpper(t);
    static const std::pair<const char*, int> names[] = {{"CRITICAL", 50}, {"FATAL", 50}, {"ERROR", 40}, {"WARNING", 30},
                                                        {"WARN", 30},     {"INFO", 20},  {"DEBUG", 10}, {"NOTSET", 0}};
    for (const auto& [n, l] : names)
        if (u == n)
            return l;
    return std::nullopt;
}

// Compares whole names, so "usfm3.0" yields null although it is an accepted format. Null means
// that no output name can be made from an input name.
const char* formatExtension(const std::string& fmt)
{
    if (fmt == "usx")
        return ".xml";
    if (fmt == "usfm")
        return ".usfm";
    if (fmt == "usj")
        return ".json";
    return nullptr;
}

// A plain name stands for itself if it exists, and a pattern for its matches. No match gives an
// empty list rather than an error, which findInputs judges over all patterns together.
std::vector<std::string> expand(const std::string& pattern)
{
    std::vector<std::string> res;
    if (pattern.find_first_of("*?[") == std::string::npos) {
        std::error_code ec;
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent.
        if (fs::exists(pattern, ec))
            res.push_back(pattern);
        return res;
    }
    // Zeroed so that globfree is valid whether or not glob succeeded. With flags 0 the matches
    // come sorted, which keeps the input order repeatable.
    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            res.emplace_back(g.gl_pathv[i]);
    ::globfree(&g);
    return res;
}

// For messages: two names give ['a.usfm', 'b.usfm'], none gives [].
std::string quotedList(const std::vector<std::string>& args)
{
    std::string s = "[";
    for (std::size_t i = 0; i < args.size(); ++i)
        s += (i ? ", '" : "'") + args[i] + "'";
    return s + "]";
}

#ifdef __GLIBC__
// Memory for the parallel conversion. The C library gives each worker an
// arena of its own and grows it a page at a time, one system call and a TLB
// flush on every processor each; that was a fifth of a run over many books.
// Large blocks stay in the arenas, freed memory is kept for the next book
// (keepMemoryBetweenBooks), and each worker grows its arena once, up front.
constexpr std::size_t kArenaReserve = std::size_t(24) << 20;
// Has to run on the worker's own thread, since an arena serves the thread that allocates from it,
// and after keepMemoryBetweenBooks, since the block is freed again at once and helps only if the
// library keeps it.
void reserveArena()
{
    void* volatile block = std::malloc(kArenaReserve); // volatile: not elided
    std::free(block);
}
#else
void reserveArena() {}
#endif

// The processors this process may run on (its affinity), at least one.
std::size_t availableCpus()
{
    // The affinity mask can be smaller than the machine, for example under taskset or in a
    // container, and more threads than that would only compete with each other.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

// Two existing paths are compared as files, so a symbolic or hard link to the input is recognised
// too. A comparison that fails counts as different.
bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    // Reached when a path does not exist, as is usual for an output not yet made. weakly_canonical
    // accepts a missing tail, where canonical would fail.
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// ---------------------------------------------------------------------------
// The steps of one run: the command line, the run's plan (inputs, formats,
// grammars, references, outputs), then each book (target, reading, problems,
// references, writing), in parallel when several books go to files.

// Reads the command line into args; the exit status when the run ends there
// (help, or a bad option).
std::optional<int> readCommandLine(const std::vector<std::string>& argv, const std::vector<ConvOption>& options,
                                   ConvArgs& args, std::ostream& out, std::ostream& err)
{
    auto& infiles = args.values["infile"];
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // A lone "-" is too short to be an option and is kept as an input, the sign for standard
        // input.
        if (a.size() < 2 || a[0] != '-') {
            infiles.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        // Splits off a value written in the same argument: "--outfile=x" and "-ox" both carry x.
        // Short flags cannot be grouped: "-qS" is read as -q with the value S and refused below.
        if (startsWith(a, "--")) {
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
        } else if (a.size() > 2) {
            name = a.substr(0, 2);
            value = a.substr(2);
            inlineValue = true;
        }
        const ConvOption* opt = nullptr;
        // The search does not stop at a match, so when two entries share a name the later one is
        // used.
        for (const auto& o : options)
            for (const auto& n : o.names)
                if (n == name)
                    opt = &o;
        if (!opt) {
            err << "inkstave: unknown option " << a << "\n" << usage(options);
            return 2;
        }
        if (opt->takesValue) {
            if (!inlineValue) {
                if (i + 1 >= argv.size()) {
                    err << "inkstave: option " << name << " needs a value\n";
                    return 2;
                }
                // The next argument is taken whatever it looks like, which lets "-o -" name
                // standard output.
                value = argv[++i];
            }
            args.values[opt->key].push_back(value);
        } else {
            if (inlineValue) {
                err << "inkstave: option " << name << " takes no value\n";
                return 2;
            }
            // A flag is recorded as an empty value under its key, so presence is what counts.
            args.values[opt->key].push_back("");
        }
    }
    // Tested after the whole line is read, so a bad option anywhere gives status 2 even when help
    // was asked for.
    if (args.has("help")) {
        out << usage(options);
        return 0;
    }
    return std::nullopt;
}

// Where the run's messages go: the log, standard error unless quiet, and
// whether anything failed.
struct Reporter {
    Log log;
    bool quiet = false;
    // Never cleared once set; it decides the exit status at the end.
    bool failed = false;
    std::ostream& out;
    std::ostream& err;
    // Quiet hushes only the stream: the message is still logged and the run still counts as
    // failed.
    void report(const std::string& msg, int line)
    {
        log(40, line, msg);
        if (!quiet)
            err << msg << "\n";
        failed = true;
    }
    // toErr is set when the book itself goes to standard output, to keep messages out of the data.
    void progress(const std::string& msg, bool toErr)
    {
        // Progress messages share the line number of this function, because the caller's is not
        // passed in.
        log(20, __LINE__, msg);
        if (!quiet)
            (toErr ? err : out) << msg << "\n";
    }
};

// What the command line settles before any book is read.
struct RunPlan {
    // The patterns are kept as typed for use in messages; the files are what they expand to.
    std::vector<std::string> patterns, files;
    // Option values first, otherwise inferred from a file extension; a format that is still empty
    // could not be inferred.
    std::string informat, outfile, outformat;
    bool outIsDir = false;
    bool validate = false;
    bool several = false;
    const char* ext = nullptr; // the extension of the output files
    // At most one of the two input grammars is set: this one for plain USFM, altgrammar for
    // validated USFM. For other input both stay null.
    std::shared_ptr<Grammar> ingrammar;
    std::shared_ptr<const validating::ValidatingGrammar> altgrammar;
    // Owns the grammar tree when it was read for writing alone.
    ElementPtr outgrammar;
    // Borrowed from outgrammar or altgrammar, both held by this plan, so it is valid as long as
    // the plan is.
    const ParentElement* writeGrammar = nullptr; // of the grammar-driven writer
    // The references of all -R options together; empty means that whole books are converted.
    RefList refs;
};

// "-" means standard input only as the sole input; among others it is looked up as a file name. A
// pattern without a match adds nothing, and only an empty total ends the run.
bool findInputs(const ConvArgs& args, RunPlan& plan, Reporter& rep)
{
    plan.patterns = args.all("infile");
    if (plan.patterns.size() == 1 && plan.patterns[0] == "-") {
        plan.files.push_back("-");
    } else {
        for (const auto& p : plan.patterns)
            for (auto& f : expand(p))
                plan.files.push_back(std::move(f));
    }
    if (plan.files.empty()) {
        rep.report("No files found in " + quotedList(plan.patterns), __LINE__);
        return false;
    }
    plan.several = plan.files.size() > 1;
    return true;
}

// An explicit option wins over an extension. An output format may stay empty here; it is then
// taken from the target's extension or judged by checkOutputs.
bool settleFormats(const ConvArgs& args, RunPlan& plan, Reporter& rep)
{
    const std::string& first = plan.files[0];
    plan.informat = args.get("informat");
    // The first input speaks for the run, which decides the grammar to load. Without -I the books
    // are still read by their own extensions.
    if (plan.informat.empty() && first != "-")
        if (const std::string* f = fileFormat(fs::path(first).extension().string()))
            plan.informat = *f;
    plan.outfile = args.get("outfile");
    const std::string& outfile = plan.outfile;
    std::error_code ec;
    // Only a directory that already exists counts; any other name is taken as a file to write.
    plan.outIsDir = !outfile.empty() && outfile != "-" && fs::is_directory(outfile, ec);
    plan.outformat = args.get("outformat");
    if (plan.outformat.empty() && !outfile.empty() && outfile != "-" && !plan.outIsDir)
        if (const std::string* f = fileFormat(fs::path(outfile).extension().string()))
            plan.outformat = *f;
    const std::string& outformat = plan.outformat;
    // The prefix test lets "usfm3.0" through, which the exact names would refuse.
    if (!outformat.empty() && outformat != "usx" && outformat != "usj" && !startsWith(outformat, "usfm")) {
        rep.report("Unknown output format " + outformat + " (usfm, usx, usj or usfm3.0)", __LINE__);
        return false;
    }
    if (!plan.informat.empty() && plan.informat != "usx" && plan.informat != "usj" &&
        !startsWith(plan.informat, "usfm")) {
        rep.report("Unknown input format " + plan.informat + " (usfm, usx or usj)", __LINE__);
        return false;
    }
    // Standard input has no extension to infer a format from, and the same holds for standard
    // output below.
    if (first == "-" && plan.informat.empty()) {
        rep.report("Reading standard input needs the input format (-I)", __LINE__);
        return false;
    }
    if (outfile == "-" && outformat.empty()) {
        rep.report("Writing to standard output needs the output format (-F)", __LINE__);
        return false;
    }
    // The validating path needs its grammar file.
    if (plan.validate && (startsWith(plan.informat, "usfm") || startsWith(outformat, "usfm")) && !args.has("grammar")) {
        rep.report("A validating parser generator requires a --grammar RNG file", __LINE__);
        return false;
    }
    return true;
}

// The input grammar: built-in tables plus marker extension files (with -V:
// the parser compiled from the annotated grammar with them); the output
// grammar of the grammar-driven writer.
bool loadGrammars(const ConvArgs& args, RunPlan& plan, Reporter& rep)
{
    const std::string& first = plan.files[0];
    std::error_code ec;
    if (plan.validate && startsWith(plan.informat, "usfm")) {
        std::vector<fs::path> exts;
        for (const auto& e : args.all("extfiles"))
            exts.emplace_back(e);
        // The markers.ext beside the first input comes last, after the files named with -x.
        if (first != "-")
            exts.push_back(fs::path(first).parent_path() / "markers.ext");
        // markers.ext is optional, so paths that are not regular files are dropped before the
        // loader sees them.
        std::erase_if(exts, [&](const fs::path& e) { return !fs::is_regular_file(e, ec); });
        try {
            plan.altgrammar = validating::loadGrammar(fs::path(args.get("grammar")), exts);
        } catch (const std::exception& x) {
            rep.report("Cannot use the grammar " + args.get("grammar") + ": " + x.what(), __LINE__);
            return false;
        }
    } else if (startsWith(plan.informat, "usfm")) {
        std::vector<std::string> exts = args.all("extfiles");
        if (first != "-")
            exts.push_back((fs::path(first).parent_path() / "markers.ext").string());
        // Made even when there are no extension files, since the built-in tables are needed
        // anyway. The one grammar is shared by all books of the run.
        plan.ingrammar = std::make_shared<Grammar>();
        for (const auto& e : exts) {
            if (!fs::is_regular_file(e, ec)) {
                if (args.has("extfiles") && e != exts.back())
                    rep.report("Marker file not found: " + e, __LINE__);
                continue;
            }
            try {
                plan.ingrammar->readmrkrs(e);
            } catch (const std::exception& x) {
                rep.report(x.what(), __LINE__);
                return false;
            }
        }
    }
    if (plan.validate && startsWith(plan.outformat, "usfm")) {
        try {
            // A validating input has already loaded this grammar file, so it is read separately
            // only when the input is something else, for example USX being written as USFM.
            plan.outgrammar = plan.altgrammar ? nullptr : validating::readGrammarFile(args.get("grammar"));
        } catch (const std::exception& x) {
            rep.report("Cannot use the grammar " + args.get("grammar") + ": " + x.what(), __LINE__);
            return false;
        }
    }
    // altgrammar is loaded for the input's sake, so this can be set although the output is USX or
    // USJ; write checks the output format before using it.
    plan.writeGrammar = plan.outgrammar   ? plan.outgrammar.get()
                        : plan.altgrammar ? plan.altgrammar->doc.get()
                                          : nullptr;
    return true;
}

bool readReferences(const ConvArgs& args, RunPlan& plan, Reporter& rep)
{
    for (const auto& r : args.all("refs")) {
        try {
            RefList l;
            l.parse(r);
            // An option that yields nothing must stop the run, because an empty plan.refs is later
            // taken to mean that no extraction was asked for.
            if (l.empty()) {
                rep.report("No references in '" + r + "'", __LINE__);
                return false;
            }
            plan.refs.extend(l);
        } catch (const std::exception& x) {
            rep.report("Bad reference list '" + r + "': " + x.what(), __LINE__);
            return false;
        }
    }
    return true;
}

// Needs the directory flag and output format from settleFormats. A run with --nooutput may name
// one file for several inputs, as nothing is written to it.
bool checkOutputs(const ConvArgs& args, RunPlan& plan, Reporter& rep)
{
    const std::string& outfile = plan.outfile;
    if (plan.several && !outfile.empty() && outfile != "-" && !plan.outIsDir && !args.has("nooutput")) {
        rep.report("Several inputs need an output directory, not the file " + outfile, __LINE__);
        return false;
    }
    plan.ext = formatExtension(plan.outformat);
    // targetOf appends the extension without testing it when the output is a directory, so a null
    // one must be refused here. This is also why "usfm3.0" cannot go to a directory.
    if (plan.outIsDir && !plan.ext) {
        rep.report("invalid output format " + (plan.outformat.empty() ? std::string("(none)") : plan.outformat) +
                       " in " + outfile,
                   __LINE__);
        return false;
    }
    return true;
}

// One book: everything it has to say is kept in its record and told in the
// order of the inputs, so that books may be converted in parallel.
struct Said {
    // A Report is logged as an error and fails the run, a Progress is logged and hushed by quiet,
    // and a Text goes to its stream as it is, neither logged nor hushed.
    enum Kind { Report, Progress, Text } kind;
    std::string text;
    int line = 0;
    // Chooses the stream for Progress and Text; a Report goes to standard error regardless.
    bool toErr = true;
};
// Filled by the one thread that converts the book and read by the teller only after that thread
// has finished with it.
struct BookRun {
    std::vector<Said> said;
    // Set after a successful write; converterMain counts these to notice a run that wrote nothing.
    bool written = false;
    bool stop = false; // the run ends after this book
    void say(Said::Kind k, std::string text, int line = 0, bool toErr = true)
    {
        said.push_back({k, std::move(text), line, toErr});
    }
};

// Converts one book after another by the run's plan.
class BookConverter {
public:
    // Keeps references, so the arguments, plan, stream and hooks must outlive it. It has no state
    // per book, which is why several threads can share one converter; the stream and the document
    // hook are used only when books run in turn.
    BookConverter(const ConvArgs& args, const RunPlan& plan, std::istream& in, const ConvHooks& hooks, bool quiet)
        : args_(args), plan_(plan), in_(in), hooks_(hooks), quiet_(quiet)
    {
    }

    // An early return leaves run.written as it was, and the reason for a failure is in the record
    // by then.
    void operator()(const std::string& infile, BookRun& run) const
    {
        const std::string target = targetOf(infile);
        const bool toStdout = target == "-";
        // Checked before anything is read or written. For example a.xml converted with -F usx
        // would get the target a.xml, its own source.
        if (!target.empty() && !toStdout && infile != "-" && sameFile(infile, target)) {
            run.say(Said::Report, "Not writing " + target + ": it would replace its input", __LINE__);
            return;
        }
        run.say(Said::Progress, target.empty() ? infile : infile + " -> " + target, __LINE__, toStdout);
        // A false from writeAsRead is no failure: the book is read again below as a whole tree.
        if (streams(infile, target) && writeAsRead(infile, target, run))
            return;
        std::unique_ptr<USX> doc = read(infile, run);
        if (!doc)
            return;
        // Listed before the extraction, which replaces doc and with it the errors of the parse.
        // Quiet is tested here because the teller does not hush Text.
        if (!quiet_ && doc->errors)
            listProblems(*doc->errors, infile, run);
        if (!plan_.refs.empty() && !extractReferences(doc, infile, run))
            return;
        // Comes before the test for output, so a caller's hook sees the document even when nothing
        // is to be written.
        if (hooks_.usx)
            hooks_.usx(doc.get(), args_);
        if (args_.has("nooutput") || target.empty())
            return;
        write(*doc, target, run);
    }

private:
    // Where this book goes: empty for nowhere, "-" for standard output.
    std::string targetOf(const std::string& infile) const
    {
        const char* ext = plan_.ext;
        // Without -o the output lies beside its input: dir/a.usfm with the format usx becomes
        // dir/a.xml. Standard input has no such place.
        if (plan_.outfile.empty())
            return ext && infile != "-" ? fs::path(infile).replace_extension(ext).string() : std::string();
        if (plan_.outIsDir) {
            // Only the file name is kept, so the input's own directory does not reappear below the
            // output directory.
            const std::string base = infile == "-" ? std::string("stdin") + ext
                                                   : fs::path(infile).replace_extension(ext).filename().string();
            return (fs::path(plan_.outfile) / base).string();
        }
        return plan_.several ? std::string() : plan_.outfile;
    }

    // Null means that the reason is already in the record, and the caller just returns.
    std::unique_ptr<USX> read(const std::string& infile, BookRun& run) const
    {
        std::unique_ptr<USX> doc;
        ReadOptions ro;
        ro.grammar = plan_.ingrammar;
        ro.strict = args_.has("strict");
        ro.altparser = plan_.altgrammar != nullptr;
        ro.altgrammar = plan_.altgrammar;
        try {
            if (infile == "-") {
                // Takes the stream to its end, so standard input holds exactly one book.
                // settleFormats has made sure that informat is set.
                std::string text =
                    decodeText(std::string((std::istreambuf_iterator<char>(in_)), std::istreambuf_iterator<char>()));
                if (plan_.informat == "usx")
                    doc = USX::fromUsx(text);
                else if (plan_.informat == "usj")
                    doc = USX::fromUsjText(text);
                else if (startsWith(plan_.informat, "usfm"))
                    doc = USX::fromUsfmText(std::move(text), ro);
            } else {
                // Without -I every file is read by its own extension.
                if (args_.has("informat"))
                    ro.informat = plan_.informat;
                doc = readFile(infile, ro);
            }
        } catch (const std::exception& x) {
            run.say(Said::Report, "Failed to parse " + infile + ": " + x.what(), __LINE__);
            // A null document tells the hook that this book failed.
            if (hooks_.usx)
                hooks_.usx(nullptr, args_);
            return nullptr;
        }
        // Covers reading that fails without an exception: no document at all, or one without a
        // tree.
        if (!doc || !doc->xml) {
            // Without -I a file is read by its extension.
            std::string why;
            // The hint is added only when the unknown extension explains the failure; with -I the
            // extension plays no part.
            if (!args_.has("informat") && infile != "-" && !fileFormat(fs::path(infile).extension().string()))
                why = ": the format of its extension '" + fs::path(infile).extension().string() +
                      "' is not known (.usfm, .sfm, .usx, .xml, .usj, .json; -I names the format)";
            run.say(Said::Report, "Unable to read in " + (plan_.several ? infile : quotedList(plan_.patterns)) + why,
                    __LINE__);
            // A lone input that cannot be read ends the run, and convertAll passes that on. Among
            // several inputs the next book is still tried.
            if (!plan_.several)
                run.stop = true;
            else if (hooks_.usx)
                hooks_.usx(nullptr, args_);
            return nullptr;
        }
        return doc;
    }

    // Whether the book is USFM written as USX or USJ to a file with nothing asked
    // of the whole tree (references, milestones, a caller's hook), so that
    // it can be written as it is read.
    bool streams(const std::string& infile, const std::string& target) const
    {
        if (infile == "-" || target.empty() || target == "-" || args_.has("nooutput") || hooks_.usx ||
            !plan_.refs.empty() || plan_.altgrammar || args_.has("esids"))
            return false;
        std::string in = plan_.informat;
        // The plan's format comes from the first input, so without -I this book's own extension
        // decides; in a mixed run a USX file must not be streamed as USFM.
        if (!args_.has("informat")) {
            const std::string* f = fileFormat(fs::path(infile).extension().string());
            in = f ? *f : std::string();
        }
        std::string out = plan_.outformat;
        if (out.empty())
            if (const std::string* f = fileFormat(fs::path(target).extension().string()))
                out = *f;
        return startsWith(in, "usfm") && (out == "usx" || out == "usj");
    }

    // Writes the book as it is read (a long book's finished paragraphs go
    // out and are let go). False when the book needs the whole-tree path.
    bool writeAsRead(const std::string& infile, const std::string& target, BookRun& run) const
    {
        // True means the book is dealt with, including failures already recorded; only false sends
        // the caller to the other path.
        ReadOptions ro;
        ro.grammar = plan_.ingrammar;
        ro.strict = args_.has("strict");
        std::string text;
        try {
            text = readTextFile(infile);
        } catch (const std::exception& x) {
            run.say(Said::Report, "Failed to parse " + infile + ": " + x.what(), __LINE__);
            return true;
        }
        std::string out = plan_.outformat;
        if (out.empty())
            if (const std::string* f = fileFormat(fs::path(target).extension().string()))
                out = *f;
        const std::optional<std::string> version =
            args_.has("version") ? std::optional<std::string>(args_.get("version")) : std::nullopt;
        // No list means the writer needs the whole tree; an empty list means the book was written
        // without problems.
        std::optional<std::vector<Problem>> problems;
        try {
            if (out == "usj")
                problems = writeUsfmAsUsj(std::move(text), usfmReadOptions(infile, ro), target, version,
                                          !args_.has("canonical"), args_.has("ascii"));
            else
                problems = writeUsfmAsUsx(std::move(text), usfmReadOptions(infile, ro), target, version,
                                          !args_.has("canonical"));
        } catch (const UsfmError& x) {
            // Parsing and writing happen in one call, so the exception's type decides whether the
            // input or the target is blamed.
            run.say(Said::Report, "Failed to parse " + infile + ": " + x.what(), __LINE__);
            return true;
        } catch (const std::exception& x) {
            run.say(Said::Report, "Cannot write " + target + ": " + x.what(), __LINE__);
            return true;
        }
        if (!problems)
            return false;
        if (!quiet_)
            listProblems(*problems, infile, run);
        run.written = true;
        return true;
    }

    // A message is printed a few times per book, then only counted.
    static void listProblems(const std::vector<Problem>& problems, const std::string& infile, BookRun& run)
    {
        // The keys are views of the messages in problems, which is not changed while the map is in
        // use.
        std::unordered_map<std::string_view, std::size_t> times;
        std::vector<std::string_view> repeated;
        std::string lines;
        for (const auto& p : problems) {
            // Counts this occurrence first, so n starts at 1. A message that occurs 13 times is
            // printed 10 times and then summed up as "3 more of"; the eleventh occurrence alone
            // puts it on the list. Positions count from 0 and are shown from 1.
            const std::size_t n = ++times[p.message];
            if (n <= kRepeatsShown)
                lines += infile + ":" + std::to_string(p.pos.l + 1) + ":" + std::to_string(p.pos.c + 1) + ": " +
                         (p.place().empty() ? std::string() : p.place() + ": ") + p.message + "\n";
            else if (n == kRepeatsShown + 1)
                repeated.push_back(p.message);
        }
        for (std::string_view m : repeated)
            lines += infile + ": " + std::to_string(times[m] - kRepeatsShown) + " more of: " + std::string(m) + "\n";
        // One Text for the whole list keeps it together. Problems found in parsing do not by
        // themselves fail the run.
        run.say(Said::Text, std::move(lines));
    }

    bool extractReferences(std::unique_ptr<USX>& doc, const std::string& infile, BookRun& run) const
    {
        // Keeps the references that name this book and those that name none. A document without a
        // book code gets only the latter.
        std::vector<RefItem> mine;
        const std::optional<std::string> bk = doc->book();
        for (const auto& r : plan_.refs)
            if (!itemFirst(r).book || (bk && *itemFirst(r).book == *bk))
                mine.push_back(r);
        USX::RefsOptions ro;
        ro.addintro = args_.has("intro");
        ro.headers = true;
        try {
            // The extract takes the place of the full document, so the hook and the writer see
            // only the chosen passages.
            doc = doc->getrefs(mine, ro);
        } catch (const std::exception& x) {
            run.say(Said::Report, "Cannot extract references from " + infile + ": " + x.what(), __LINE__);
            return false;
        }
        return true;
    }

    void write(USX& doc, const std::string& target, BookRun& run) const
    {
        const bool toStdout = target == "-";
        const std::string& fmt = plan_.outformat;
        // fmt is what was asked for or inferred for the run, and outfmt falls back on this
        // target's extension. The version and the grammar writer go by outfmt; saveAs receives
        // fmt, or nothing when it is empty.
        std::string outfmt = fmt;
        if (outfmt.empty())
            if (const std::string* f = fileFormat(fs::path(target).extension().string()))
                outfmt = *f;
        // USFM 3.0 is written as the 3.0 writer writes it (no version line);
        // an explicit -v still decides.
        if (args_.has("version"))
            doc.setVersion(args_.get("version"));
        else if (outfmt == "usfm3.0")
            doc.setVersion(Version{3, 0});
        else if (!doc.version())
            doc.setVersion(Version{3, 1});
        // Done before either writer is chosen, so the grammar-driven one gets the same canonical
        // tree.
        if (!args_.has("canonical"))
            doc.canonicalise();

        if (plan_.writeGrammar && startsWith(outfmt, "usfm")) {
            writeByGrammar(doc, target, run);
            return;
        }
        try {
            if (toStdout) {
                std::string text;
                // settleFormats refuses standard output without a format, so fmt is not empty here
                // and the last branch is left to the USFM variants.
                if (fmt == "usx") {
                    if (args_.has("esids"))
                        doc.addesids();
                    text = doc.outUsx();
                } else if (fmt == "usj") {
                    text = doc.outUsjText(args_.has("ascii"));
                } else {
                    // Null when the input was not USFM, as no input grammar was loaded then.
                    text = doc.outUsfm(plan_.ingrammar.get());
                }
                // Kept in the record instead of printed, so it follows the book's progress line
                // when told.
                run.say(Said::Text, std::move(text), 0, false);
            } else {
                // A conversion's outputs are made again from their sources:
                // each replaces its file atomically, and the system writes
                // them back to the disk in its own time.
                doc.saveAs(target, fmt.empty() ? std::nullopt : std::optional<std::string>(fmt), plan_.ingrammar.get(),
                           {}, args_.has("esids"), args_.has("ascii"), Flush::Later);
            }
            // Comes after the write, so an exception leaves the book uncounted.
            run.written = true;
        } catch (const std::exception& x) {
            run.say(Said::Report, "Cannot write " + target + ": " + x.what(), __LINE__);
        }
    }

    // The grammar-driven writer: a tree that does not fit the grammar is
    // reported and nothing is written.
    void writeByGrammar(USX& doc, const std::string& target, BookRun& run) const
    {
        const bool toStdout = target == "-";
        validating::Failure why;
        // On a mismatch the result is empty and why holds the place and reason. The text is
        // complete before the target is touched.
        std::optional<std::string> usfm = doc.outUsfmAlt(*plan_.writeGrammar, std::nullopt, &why);
        if (!usfm) {
            run.say(Said::Report,
                    "Cannot write " + (toStdout ? std::string("standard output") : target) + ": " +
                        validating::describePlace(*doc.xml, why.where) + ": " + why.message(),
                    __LINE__);
            return;
        }
        try {
            if (toStdout)
                run.say(Said::Text, std::move(*usfm), 0, false);
            else
                writeFileAtomic(target, *usfm, Flush::Later);
            run.written = true;
        } catch (const std::exception& x) {
            run.say(Said::Report, "Cannot write " + target + ": " + x.what(), __LINE__);
        }
    }

    const ConvArgs& args_;
    const RunPlan& plan_;
    std::istream& in_;
    const ConvHooks& hooks_;
    bool quiet_;
};

// Converts every book; tell receives each book's record in the order of the
// inputs. Returns false when a book ended the run.
template <class Tell>
bool convertAll(const std::vector<std::string>& files, const BookConverter& convertOne, bool parallel, Tell tell)
{
    // At most four workers: each holds a book's tree and keeps its memory
    // for the next book (about 3 MB for a large one), and more than four
    // gain little over 66 books while the memory grows with each.
    constexpr std::size_t kMaxWorkers = 4;
    // 66 files on 8 processors give 4 workers, 2 files give 2. A single processor gives 1, which
    // takes the plain loop below just as 0 does.
    const std::size_t workers = parallel ? std::min({files.size(), availableCpus(), kMaxWorkers}) : 0;
    if (workers < 2) {
        for (const std::string& infile : files) {
            BookRun run;
            convertOne(infile, run);
            tell(run);
            if (run.stop)
                return false;
        }
        return true;
    }
    // Sized once and never resized, so a worker can fill its own element without a lock. The stop
    // mark is not looked at from here on: only a lone input sets it, and parallel runs have
    // several.
    std::vector<BookRun> runs(files.size());
    // Guarded by mu. Setting a flag hands that book's record from its worker to the teller.
    std::vector<char> done(files.size(), 0);
    std::mutex mu;
    std::condition_variable cv;
    // The largest books first, so that no large one is left for last.
    std::vector<std::size_t> order(files.size());
    std::vector<std::uintmax_t> sizes(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        order[i] = i;
        std::error_code sec;
        sizes[i] = fs::file_size(files[i], sec);
        // A file whose size cannot be read sorts last; the conversion itself will report what is
        // wrong with it.
        if (sec)
            sizes[i] = 0;
    }
    // Sizes 10, 40, 40 give the order 1, 2, 0: equal sizes keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    // Counts positions in order, not in files.
    std::atomic<std::size_t> next{0};
    // Set before the first worker starts and reserves its arena.
    keepMemoryBetweenBooks();
    // The books done so far are told in the order of the inputs by the main
    // thread, which converts books too: between its own books it tells
    // what is ready, at the end it waits for the rest.
    std::size_t told = 0;
    // With books 0 and 2 done but 1 not, a call without waiting tells 0 and returns; 2 is held
    // back until 1 is told. Only the main thread calls this, so told needs no lock.
    auto tellDone = [&](bool wait) {
        while (told < files.size()) {
            {
                // The lock ends before tell runs, so slow output does not hold up workers that are
                // finishing a book.
                std::unique_lock<std::mutex> lock(mu);
                if (wait)
                    cv.wait(lock, [&] { return done[told] != 0; });
                else if (!done[told])
                    return;
            }
            tell(runs[told]);
            runs[told] = BookRun(); // its messages are told
            ++told;
        }
    };
    auto work = [&](bool mainThread) {
        reserveArena();
        // fetch_add hands out each position once, so no two workers get the same book. Counts past
        // the end just end the loops.
        for (std::size_t k; (k = next.fetch_add(1)) < files.size();) {
            const std::size_t i = order[k];
            // An exception leaving a thread would terminate the process, and a book never marked
            // done would keep the final wait from ending.
            try {
                convertOne(files[i], runs[i]);
            } catch (const std::exception& x) {
                runs[i].say(Said::Report, "Cannot convert " + files[i] + ": " + x.what(), __LINE__);
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                // Set under the lock, so the waiting teller cannot miss the change between its
                // test and its sleep, and so that it sees the finished record.
                done[i] = 1;
            }
            // The main thread is the only one that waits, so it tells what is ready itself and the
            // others wake it.
            if (mainThread)
                tellDone(false);
            else
                cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is one of the workers.
    for (std::size_t w = 1; w < workers; ++w)
        pool.emplace_back(work, false);
    work(true);
    // Returns when every record has been told, by which time the other threads have no books left
    // and the joins are short.
    tellDone(true);
    for (auto& t : pool)
        t.join();
    return true;
}

} // namespace

// Returns 0 for success or help, 1 when anything was reported as failed, and 2 for a bad command
// line.
int converterMain(const std::vector<std::string>& argv, std::istream& in, std::ostream& out, std::ostream& err,
                  const ConvHooks& hooks)
{
    // The caller may change the table before parsing, so its own options are recognised and appear
    // in the help.
    std::vector<ConvOption> options = baseOptions();
    if (hooks.cli)
        hooks.cli(options);
    ConvArgs args;
    if (auto status = readCommandLine(argv, options, args, out, err))
        return *status;

    Reporter rep{{}, args.has("quiet"), false, out, err};
    if (args.has("logging")) {
        if (auto l = logLevel(args.get("logging")))
            rep.log.open(*l, err);
    }
    RunPlan plan;
    // Set before the planning steps, since settleFormats and loadGrammars read it.
    plan.validate = args.has("validate");
    // The validating parser's trace goes to the log at debug level.
    struct TraceGuard {
        // The sink captures rep by reference, so it must be gone before rep is. The guard is
        // declared after rep and therefore destroyed first, on all return paths.
        bool on = false;
        ~TraceGuard()
        {
            if (on)
                validating::setTraceSink({});
        }
    } traceGuard;
    if (plan.validate && rep.log.enabled(10)) {
        validating::setTraceSink(
            [&rep](std::string_view module, const std::string& line) { rep.log(10, 0, line, module); });
        traceGuard.on = true;
    }
    // Stops at the first step that fails; that step has already reported why.
    if (!findInputs(args, plan, rep) || !settleFormats(args, plan, rep) || !loadGrammars(args, plan, rep) ||
        !readReferences(args, plan, rep) || !checkOutputs(args, plan, rep))
        return 1;

    int written = 0;
    // Runs on this thread only, also in a parallel run, so the streams, the log and the counter
    // need no lock.
    auto tell = [&](const BookRun& run) {
        for (const Said& s : run.said) {
            if (s.kind == Said::Report)
                rep.report(s.text, s.line);
            else if (s.kind == Said::Progress)
                rep.progress(s.text, s.toErr);
            else
                (s.toErr ? err : out) << s.text;
        }
        written += run.written ? 1 : 0;
    };
    // Several books written to files are converted in parallel, one book per
    // worker; a caller's document hook, standard input or output, and the
    // validating parser (its trace sink and compiled grammar are shared) keep
    // the books on this thread, one after the other.
    const bool parallel = plan.several && !hooks.usx && !plan.validate && plan.outfile != "-" && plan.files[0] != "-";
    const BookConverter convertOne(args, plan, in, hooks, rep.quiet);
    // False only after a lone input could not be read; its report has been told by then.
    if (!convertAll(plan.files, convertOne, parallel, tell))
        return 1;
    // Explains a run that produced nothing without any error. If something was reported, that
    // message is explanation enough.
    if (!args.has("nooutput") && written == 0 && !rep.failed) {
        // For example -F usfm3.0 without -o. This is told as progress and leaves the status at 0,
        // while the other case is a report and gives 1.
        if (!plan.outformat.empty() && !plan.ext && plan.outfile.empty())
            // A format without a file extension names no file beside its input.
            rep.progress("Nothing written: " + plan.outformat +
                             " has no file extension to name an output by; give an output file or directory (-o)",
                         true);
        else
            rep.report("Nothing written: give an output file or directory (-o) or an output format (-F)", __LINE__);
    }
    // One failed book among many is enough for status 1, even though the others were written.
    return rep.failed ? 1 : 0;
}

} // namespace inkstave
