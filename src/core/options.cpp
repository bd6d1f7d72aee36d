/*
 * Turns command-line words into an Options object and writes the usage, the help and a one-line
 * dump of the result. A single static table describes the options: parsing looks an option up in
 * it by long name or letter and runs the entry's apply function on the Options object, while the
 * usage and help texts walk the same table in order. The help option is not in the table, so the
 * lookup, the parser and both texts each handle it separately. User mistakes surface as
 * UsageError, thrown at the first one found. A separate splitter cuts one text into words by shell
 * quoting rules, in the list form the parser takes.
 */
#include "core/options.h"

#include "inkstave/text.h"

#include <functional>
#include <sstream>

namespace qs {

namespace {

// Parsing and help only tell Flag from the rest: a Flag takes no value, the other kinds take
// exactly one. Number and key=value checks are made by the entry's apply function, so choosing Int
// or Define here does not add them.
enum class Kind { Flag, Text, Int, Define };

struct OptDef {
    const char* shortName; // "-b" or ""
    const char* longName;  // "--books"
    const char* metavar;
    const char* help;
    Kind kind;
    // Stores the value in the Options object and throws UsageError when it does not fit. Flags are
    // called with an empty string, which they ignore.
    std::function<void(Options&, const std::string&)> apply;
};

// Reads a whole decimal int, with blanks around it allowed. The name is only for the message and
// is written as optName would give it, such as "-R/--runs".
int toInt(const std::string& name, const std::string& v)
{
    std::size_t used = 0;
    try {
        const std::string t(inkstave::trim(v));
        const long long n = std::stoll(t, &used);
        // stoll stops at the first character it cannot use, so "12x" gives 12 with used at 2, and
        // the length test refuses it. The range test runs on the long long before the cast; a
        // number too big even for that makes stoll throw and ends in the same usage error.
        if (used == t.size() && n >= INT32_MIN && n <= INT32_MAX)
            return static_cast<int>(n);
    } catch (const std::exception&) {
        // Reported below as the usage error it is.
    }
    throw UsageError("argument " + name + ": invalid int value: '" + v + "'");
}

// Built on the first call and unchanged afterwards, so the entry pointers that findLong and
// findShort hand out stay valid. Table order is also the order of the usage and help texts.
const std::vector<OptDef>& optionTable()
{
    static const std::vector<OptDef> table = {
        {"-b", "--books", "BOOKS", "List of books to print", Kind::Text,
         [](Options& o, const std::string& v) { o.books = v; }},
        {"-c", "--config", "CONFIG", "Path to a configuration file", Kind::Text,
         [](Options& o, const std::string& v) { o.config = v; }},
        {"-R", "--runs", "RUNS", "Limit XeTeX runs", Kind::Int,
         [](Options& o, const std::string& v) { o.runs = toInt("-R/--runs", v); }},
        {"-P", "--print", "", "Run print operation", Kind::Flag,
         [](Options& o, const std::string&) { o.print = true; }},
        {"-p", "--projects", "PROJECTS", "Path(s) to project directories (repeatable)", Kind::Text,
         [](Options& o, const std::string& v) { o.projects.push_back(v); }},
        {"-d", "--directory", "DIRECTORY", "Directory to store temporary files", Kind::Text,
         [](Options& o, const std::string& v) { o.directory = v; }},
        {"-L", "--lang", "LANG", "Set UI language code", Kind::Text,
         [](Options& o, const std::string& v) { o.lang = v; }},
        {"-Z", "--zip", "EXTRACT", "Unzip into project directory and delete at end", Kind::Text,
         [](Options& o, const std::string& v) { o.extract = v; }},
        {"-A", "--action", "ACTION", "Perform a specific action instead of printing", Kind::Text,
         [](Options& o, const std::string& v) { o.action = v; }},
        {"-m", "--macros", "MACROS", "Directory containing TeX macros (versanto2.tex)", Kind::Text,
         [](Options& o, const std::string& v) { o.macros = v; }},
        {"-M", "--module", "MODULE", "Specify module to print", Kind::Text,
         [](Options& o, const std::string& v) { o.module = v; }},
        {"-T", "--testing", "", "Run in testing, output xdv. And don't clear zip trees", Kind::Flag,
         [](Options& o, const std::string&) { o.testing = true; }},
        {"-q", "--quiet", "", "Suppress splash screen and limit output", Kind::Flag,
         [](Options& o, const std::string&) { o.quiet = true; }},
        {"-l", "--logging", "LOGGING", "Logging level [DEBUG, INFO, WARN, ERROR, number]", Kind::Text,
         [](Options& o, const std::string& v) { o.logging = v; }},
        {"", "--logfile", "LOGFILE", "Set log file (default: quireset.log) or \"none\"", Kind::Text,
         [](Options& o, const std::string& v) { o.logfile = v; }},
        {"", "--timeout", "TIMEOUT", "XeTeX runtime timeout (seconds)", Kind::Int,
         [](Options& o, const std::string& v) { o.timeout = toInt("--timeout", v); }},
        {"", "--debug", "", "Enable debug output", Kind::Flag, [](Options& o, const std::string&) { o.debug = true; }},
        {"-C", "--capture", "CAPTURE", "Capture interaction events (not yet used)", Kind::Text,
         [](Options& o, const std::string& v) { o.capture = v; }},
        {"-f", "--fontpath", "FONTPATHS", "Specify directories containing fonts (repeatable)", Kind::Text,
         [](Options& o, const std::string& v) { o.fontpaths.push_back(v); }},
        {"", "--nofontcache", "", "Disable font cache updates", Kind::Flag,
         [](Options& o, const std::string&) { o.nofontcache = true; }},
        {"", "--testsuite", "", "Use only fonts from project and test suite", Kind::Flag,
         [](Options& o, const std::string&) { o.testsuite = true; }},
        {"-F", "--difffile", "DIFFFILE", "Generate difference PDF against another file", Kind::Text,
         [](Options& o, const std::string& v) { o.difffile = v; }},
        {"", "--diffpages", "DIFFPAGES", "Max pages to insert in diff file", Kind::Int,
         [](Options& o, const std::string& v) { o.diffpages = toInt("--diffpages", v); }},
        {"", "--diffoutfile", "DIFFOUTFILE", "Output filename for difference PDF", Kind::Text,
         [](Options& o, const std::string& v) { o.diffoutfile = v; }},
        {"", "--diffdpi", "DIFFDPI", "DPI for PDF differencing", Kind::Int,
         [](Options& o, const std::string& v) { o.diffdpi = toInt("--diffdpi", v); }},
        {"-V", "--pdfversion", "PDFVERSION", "PDF version to read/write (default: 14)", Kind::Int,
         [](Options& o, const std::string& v) { o.pdfversion = toInt("-V/--pdfversion", v); }},
        {"-N", "--nointernet", "", "Disable all internet access", Kind::Flag,
         [](Options& o, const std::string&) { o.nointernet = true; }},
        {"-n", "--port", "PORT", "Port to listen on", Kind::Int,
         [](Options& o, const std::string& v) { o.port = toInt("-n/--port", v); }},
        {"-D", "--define", "DEFINE", "Set UI component=value (repeatable)", Kind::Define,
         [](Options& o, const std::string& v) {
             // The key ends at the first "=": a value may hold more (a font's
             // features, "bl_fontR=Charis SIL|mapping=x|false|false").
             const auto eq = v.find('=');
             // An empty key is refused, but an empty value is accepted: "a=" stores "" under a.
             if (eq == std::string::npos || eq == 0)
                 throw UsageError("argument -D/--define: expected 'key=value', got '" + v + "'");
             const std::string key = v.substr(0, eq), value = v.substr(eq + 1);
             if (!o.define)
                 o.define.emplace();
             // A repeated key takes the new value but keeps its first position, so a=1, b=2, a=3
             // ends as a=3, b=2.
             for (auto& kv : *o.define)
                 if (kv.first == key) {
                     kv.second = value;
                     return;
                 }
             o.define->emplace_back(key, value);
         }},
        {"-z", "--extras", "EXTRAS", "Special flags (verbosity of xdvipdfmx, request VXdir, no config)", Kind::Int,
         [](Options& o, const std::string& v) { o.extras = toInt("-z/--extras", v); }},
        {"-I", "--identify", "", "Add widget names to tooltips", Kind::Flag,
         [](Options& o, const std::string&) { o.identify = true; }},
        {"-E", "--experimental", "EXPERIMENTAL", "Enable experimental features (0 = UI extensions)", Kind::Int,
         [](Options& o, const std::string& v) { o.experimental = toInt("-E/--experimental", v); }},
    };
    return table;
}

std::string optName(const OptDef& s)
{
    return *s.shortName ? std::string(s.shortName) + "/" + s.longName : std::string(s.longName);
}

// The option of a long name or unique prefix of one; nullptr for --help.
const OptDef* findLong(const std::string& name)
{
    // Both lists grow together, and a null hit stands for --help. A name that matches nothing
    // throws, so a caller can read a null result as a request for help.
    std::vector<const OptDef*> hits;
    std::vector<std::string> names;
    for (const auto& s : optionTable()) {
        // A full name wins at once, before prefixes are counted, so an option stays reachable even
        // if its name begins a longer one. Otherwise the prefix must fit one entry: "--pri" finds
        // --print, while "--pr" also fits --projects and is reported as ambiguous.
        if (name == s.longName)
            return &s;
        if (inkstave::startsWith(s.longName, name)) {
            hits.push_back(&s);
            names.push_back(s.longName);
        }
    }
    if (name.size() > 2 && inkstave::startsWith("--help", name)) {
        hits.push_back(nullptr);
        names.push_back("--help");
    }
    if (hits.size() == 1)
        return hits[0];
    if (hits.empty())
        throw UsageError("unrecognized arguments: " + name);
    throw UsageError("ambiguous option: " + name + " could match " + inkstave::join(names, ", "));
}

const OptDef* findShort(char c)
{
    // Entries without a letter have an empty shortName; testing its first character keeps the
    // second from being read past the end.
    for (const auto& s : optionTable())
        if (s.shortName[0] && s.shortName[1] == c)
            return &s;
    return nullptr;
}

// Python-style text: an absent value is a bare None, while the string None comes out in quotes.
// Quotes and backslashes get a backslash, so it's becomes 'it\'s'.
std::string quoted(const std::optional<std::string>& s)
{
    if (!s)
        return "None";
    std::string r = "'";
    for (char c : *s)
        r += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return r + "'";
}

std::string quotedList(const std::vector<std::string>& v)
{
    std::string r = "[";
    for (std::size_t i = 0; i < v.size(); ++i)
        r += (i ? ", " : "") + quoted(v[i]);
    return r + "]";
}

} // namespace

// The words must not include the program name, which would be taken as the pid. Values go into
// opts as they are met, on top of what it already holds; when a later word throws, the earlier
// ones have been applied. A help request does not stop the parsing, so errors after it are still
// raised.
void parseArgs(const std::vector<std::string>& args, Options& opts)
{
    bool onlyPositional = false;
    // Kept apart from opts.pid so that a pid already in opts is replaced by the first positional
    // word, and only a second one in the same call is an error.
    bool pidSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Captures the loop index by reference: taking the value from the next word advances it,
        // so the main loop does not read that word again as an option.
        auto takeValue = [&](const OptDef& s, std::optional<std::string> attached) {
            if (s.kind == Kind::Flag) {
                if (attached)
                    throw UsageError("argument " + optName(s) + ": ignored explicit argument '" + *attached + "'");
                s.apply(opts, {});
                return;
            }
            if (!attached) {
                // A following word that looks like an option is not taken as a value. A dash
                // before a digit passes, so "--extras -1" works, and so does a lone "-". Other
                // values with a leading dash must be attached, as in "--lang=-x".
                if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-' &&
                                             !std::isdigit(static_cast<unsigned char>(args[i + 1][1]))))
                    throw UsageError("argument " + optName(s) + ": expected one argument");
                attached = args[++i];
            }
            s.apply(opts, *attached);
        };
        // An empty word and a lone "-" count as positional, as does everything after "--".
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            if (pidSeen)
                throw UsageError("unrecognized arguments: " + a);
            opts.pid = a;
            pidSeen = true;
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        if (a[1] == '-') {
            // Only the first "=" separates name and value: "--define=a=b=c" passes "a=b=c" on,
            // which the define entry splits again at its own first "=".
            const auto eq = a.find('=');
            const std::string name = a.substr(0, eq);
            const OptDef* s = findLong(name);
            if (!s) {
                opts.help = true;
                continue;
            }
            // "--lang=" attaches an empty value, which differs from no attached value: only the
            // latter takes the next word.
            takeValue(*s, eq == std::string::npos ? std::nullopt : std::optional(a.substr(eq + 1)));
            continue;
        }
        // Short options, possibly several flags together or with the value
        // attached.
        for (std::size_t j = 1; j < a.size(); ++j) {
            // The table has no entry for this letter, so it must be caught before findShort.
            if (a[j] == 'h') {
                opts.help = true;
                continue;
            }
            const OptDef* s = findShort(a[j]);
            if (!s)
                throw UsageError("unrecognized arguments: " + a);
            // Applied directly rather than through takeValue, because the letters after a flag are
            // further options and not its value: "-Pq" sets both print and quiet.
            if (s->kind == Kind::Flag) {
                s->apply(opts, {});
                continue;
            }
            std::optional<std::string> rest;
            // The rest of the word is the value, less one leading "=": "-R3" and "-R=3" both give
            // "3", and "-PR3" sets print first. With nothing left, takeValue turns to the next
            // word. Either way the word is used up, hence the break below.
            if (j + 1 < a.size())
                rest = a.substr(a[j + 1] == '=' ? j + 2 : j + 1);
            takeValue(*s, rest);
            break;
        }
    }
}

// Wraps between options only, so an option and its value name stay on one line.
std::string usageText(const std::string& prog)
{
    std::string line = "usage: " + prog;
    std::string out;
    // The width of "usage: ", the program name and a space, which is where the first part starts.
    // Continuation lines begin one blank shorter because each part brings its own leading space.
    const std::string indent(7 + prog.size() + 1, ' ');
    std::vector<std::string> parts = {"[-h]"};
    for (const auto& s : optionTable()) {
        std::string p = "[" + std::string(*s.shortName ? s.shortName : s.longName);
        if (s.kind != Kind::Flag)
            p += std::string(" ") + s.metavar;
        parts.push_back(p + "]");
    }
    parts.push_back("[pid]");
    for (const auto& p : parts) {
        if (line.size() + 1 + p.size() > 79) {
            out += line + "\n";
            line = indent.substr(0, indent.size() - 1);
        }
        line += " " + p;
    }
    return out + line + "\n";
}

std::string helpText(const std::string& prog)
{
    std::string out = usageText(prog) + "\nQuireset command-line interface\n\npositional arguments:\n";
    // Help texts start at column 24. A head of up to 22 characters with its indent is padded to
    // there, leaving at least two blanks; "-b BOOKS, --books BOOKS" comes to 25, so its help goes
    // on the next line.
    auto entry = [&](const std::string& head, const std::string& help) {
        std::string l = "  " + head;
        if (l.size() > 22)
            out += l + "\n" + std::string(24, ' ') + help + "\n";
        else
            out += l + std::string(24 - l.size(), ' ') + help + "\n";
    };
    entry("pid", "Project ID or full path to a quireset.cfg file");
    out += "\noptions:\n";
    entry("-h, --help", "show this help message and exit");
    for (const auto& s : optionTable()) {
        std::string head;
        const std::string mv = s.kind == Kind::Flag ? "" : std::string(" ") + s.metavar;
        if (*s.shortName)
            head = std::string(s.shortName) + mv + ", ";
        head += std::string(s.longName) + mv;
        entry(head, s.help);
    }
    return out;
}

// The field list is written out by hand and not taken from the table, so a new option has to be
// added here too. The help flag is not shown.
std::string Options::str() const
{
    std::ostringstream os;
    auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("None"); };
    std::string defs = "None";
    // None means that no define was given; otherwise the pairs appear in the order their keys were
    // first set.
    if (define) {
        defs = "{";
        for (std::size_t i = 0; i < define->size(); ++i)
            defs += (i ? ", " : "") + quoted((*define)[i].first) + ": " + quoted((*define)[i].second);
        defs += "}";
    }
    auto b = [](bool v) { return v ? "True" : "False"; };
    os << "Namespace(pid=" << quoted(pid) << ", books=" << quoted(books) << ", config=" << quoted(config)
       << ", runs=" << runs << ", print=" << b(print) << ", projects=" << quotedList(projects)
       << ", directory=" << quoted(directory) << ", lang=" << quoted(lang) << ", extract=" << quoted(extract)
       << ", action=" << quoted(action) << ", macros=" << quoted(macros) << ", module=" << quoted(module)
       << ", testing=" << b(testing) << ", quiet=" << b(quiet) << ", logging=" << quoted(logging)
       << ", logfile=" << quoted(logfile) << ", timeout=" << timeout << ", debug=" << b(debug)
       << ", capture=" << quoted(capture) << ", fontpaths=" << quotedList(fontpaths)
       << ", nofontcache=" << b(nofontcache) << ", testsuite=" << b(testsuite) << ", difffile=" << quoted(difffile)
       << ", diffpages=" << diffpages << ", diffoutfile=" << quoted(diffoutfile) << ", diffdpi=" << diffdpi
       << ", pdfversion=" << pdfversion << ", nointernet=" << b(nointernet) << ", port=" << opt(port)
       << ", define=" << defs << ", extras=" << extras << ", identify=" << b(identify)
       << ", experimental=" << experimental << ")";
    return os.str();
}

// Quoted and plain pieces that touch form one word, so a'b c'd gives "ab cd". There is no
// expansion: a dollar sign or an asterisk is kept as text.
std::vector<std::string> shellSplit(const std::string& text)
{
    std::vector<std::string> words;
    std::string cur;
    // Tells an empty word from no word: a pair of quotes with nothing inside sets this and yields
    // "", while a run of blanks yields nothing.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(cur);
            cur.clear();
            inWord = false;
        } else if (c == '\'') {
            // Inside single quotes a backslash is ordinary text, so the next single quote ends the
            // piece.
            const auto end = text.find('\'', i + 1);
            if (end == std::string::npos)
                throw UsageError("No closing quotation in: " + text);
            cur += text.substr(i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Within double quotes a backslash is dropped only before a double quote, a
                // backslash, a dollar sign or a backquote, and stays in the text before anything
                // else. Stepping over it here also keeps an escaped quote from ending the loop.
                if (text[j] == '\\' && j + 1 < text.size() &&
                    std::string_view("\"\\$`").find(text[j + 1]) != std::string_view::npos)
                    ++j;
                cur += text[j];
            }
            if (j >= text.size())
                throw UsageError("No closing quotation in: " + text);
            i = j;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 < text.size())
                cur += text[++i];
            inWord = true;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(cur);
    return words;
}

} // namespace qs
