/*
 * Routes log records from named loggers to handlers, which render them through a formatter and
 * write them out. Logger::log checks the level, builds a record, then walks from the logger up
 * through its parents and offers the record to their handlers. The registry owns the loggers that
 * getLogger hands out, and one process-wide lock guards the tree, the handler lists and the
 * writing of records. basicConfig, fileConfig and reset change loggers in place, so a reference
 * obtained earlier sees the new settings.
 */
#include "services/logging.h"

#include "inkstave/text.h"
#include "services/ini.h"
#include "services/utils.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>

namespace qs::logging {

namespace {

// The mutex is recursive because holders call methods that lock again: reset and fileConfig call
// clearHandlers and setLevel with it held, and a plain mutex would deadlock there. As a
// function-local static it is built on first use, so static initialisers of other units can log.
std::recursive_mutex& lock()
{
    static std::recursive_mutex m;
    return m;
}

// Children keep raw pointers to their parents and callers keep references, so a logger must never
// move or be erased. unique_ptr keeps its address fixed whatever the map does. std::less<> lets
// find take a string_view without building a string.
struct Registry {
    Logger root{"root", nullptr};
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    Registry() { root.setLevel(WARNING); }
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Fills on the left and never cuts: 7 with zero set and width 3 gives "007", while 1234 with width
// 3 stays "1234".
std::string padNum(long long v, bool zero, int width)
{
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, width - s.size(), zero ? '0' : ' ');
    return s;
}

} // namespace

std::string levelName(int level)
{
    switch (level) {
    case DEBUG:
        return "DEBUG";
    case INFO:
        return "INFO";
    case WARNING:
        return "WARNING";
    case ERROR:
        return "ERROR";
    case CRITICAL:
        return "CRITICAL";
    case NOTSET:
        return "NOTSET";
    // TRACE ends up here too and gives "Level 5", a text that parseLevel does not read back.
    default:
        return "Level " + std::to_string(level);
    }
}

std::optional<int> parseLevel(std::string_view text)
{
    const std::string t = inkstave::asciiUpper(inkstave::trim(text));
    if (t.empty())
        return std::nullopt;
    // TRACE has no entry, so a configuration must write it as the number 5.
    static const std::map<std::string, int> names = {{"NOTSET", NOTSET},     {"DEBUG", DEBUG},     {"INFO", INFO},
                                                     {"WARN", WARNING},      {"WARNING", WARNING}, {"ERROR", ERROR},
                                                     {"CRITICAL", CRITICAL}, {"FATAL", CRITICAL}};
    if (auto it = names.find(t); it != names.end())
        return it->second;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // Rejects a lone sign and anything that is not all digits after it. The limit of nine
    // characters, sign included, keeps the value at or below 999999999, so stoi cannot overflow an
    // int.
    if (i == t.size() || t.find_first_not_of("0123456789", i) != std::string::npos || t.size() > 9)
        return std::nullopt;
    return std::stoi(t);
}

Formatter::Formatter(std::string fmt, std::string datefmt) : fmt_(std::move(fmt)), datefmt_(std::move(datefmt)) {}

// Scans the format once, copying plain text and replacing each "%(key)" field. Malformed fields
// are copied as they stand instead of throwing, so a bad format still yields output.
std::string Formatter::format(const Record& r) const
{
    using namespace std::chrono;
    const auto secs = time_point_cast<seconds>(r.time);
    // The part of the second that the cast above cut off, 0 to 999 for times after the epoch.
    const long long msecs = duration_cast<milliseconds>(r.time - secs).count();
    std::string out;
    for (std::size_t i = 0; i < fmt_.size(); ++i) {
        const char c = fmt_[i];
        if (c != '%' || i + 1 >= fmt_.size()) {
            out += c;
            continue;
        }
        if (fmt_[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // A "%" that starts no field is copied alone; the next turn handles the character after
        // it.
        if (fmt_[i + 1] != '(') {
            out += c;
            continue;
        }
        const auto close = fmt_.find(')', i + 2);
        if (close == std::string::npos) {
            out += fmt_.substr(i);
            break;
        }
        const std::string key = fmt_.substr(i + 2, close - i - 2);
        std::size_t j = close + 1;
        bool zero = false;
        bool left = false;
        // Flags may come in any order and number. In "%(msecs)03d" this loop takes the "0", the
        // next one reads width 3, and j stops at "d"; 7 milliseconds then come out as "007".
        while (j < fmt_.size() && (fmt_[j] == '0' || fmt_[j] == '-')) {
            (fmt_[j] == '0' ? zero : left) = true;
            ++j;
        }
        int width = 0;
        while (j < fmt_.size() && std::isdigit(static_cast<unsigned char>(fmt_[j])))
            width = width * 10 + (fmt_[j++] - '0');
        // The field has no conversion letter because the format ended, so it is copied literally
        // from its "%".
        if (j >= fmt_.size()) {
            out += fmt_.substr(i);
            break;
        }
        i = j; // the conversion letter; its kind follows the field
        std::string val;
        bool numeric = false;
        long long num = 0;
        const std::filesystem::path fp(r.file);
        if (key == "message")
            val = printableText(r.message, true); // outside text acts on no terminal
        else if (key == "name")
            val = r.name;
        else if (key == "levelname")
            val = levelName(r.level);
        else if (key == "levelno")
            numeric = true, num = r.level;
        else if (key == "module")
            val = fp.stem().string();
        else if (key == "filename")
            val = fp.filename().string();
        else if (key == "pathname")
            val = r.file;
        else if (key == "lineno")
            numeric = true, num = r.line;
        else if (key == "msecs")
            numeric = true, num = msecs;
        else if (key == "process")
            numeric = true, num = ::getpid();
        else if (key == "thread")
            numeric = true, num = static_cast<long long>(::pthread_self());
        else if (key == "asctime") {
            const std::time_t t = system_clock::to_time_t(r.time);
            std::tm tm{};
            ::localtime_r(&t, &tm);
            char buf[256];
            // strftime returns 0 when the result does not fit the buffer, and the field is then
            // empty.
            const std::size_t n = std::strftime(buf, sizeof buf, datefmt_.c_str(), &tm);
            val.assign(buf, n);
        } else
            val = "%(" + key + ")";
        // Left alignment overrides the zero flag: padNum gets width 0 and the spaces are added on
        // the right below. The width counts bytes, so text outside ASCII gets less padding than
        // its visible length suggests.
        if (numeric)
            val = padNum(num, zero && !left, left ? 0 : width);
        if (static_cast<int>(val.size()) < width)
            val = left ? val + std::string(width - val.size(), ' ') : std::string(width - val.size(), ' ') + val;
        out += val;
    }
    return out;
}

// Logger::log calls this with the lock held, which keeps lines from different threads apart. The
// flush after each record means that a later crash does not lose it in the stdio buffer. The
// stream is borrowed and never closed here.
void StreamHandler::emit(const Record& r)
{
    const std::string s = formatter->format(r) + "\n";
    std::fwrite(s.data(), 1, s.size(), stream_);
    std::fflush(stream_);
}

FileHandler::FileHandler(const std::filesystem::path& file, const std::string& mode)
{
    // Every mode other than "w" appends, so an unknown mode does not truncate an existing log.
    f_ = std::fopen(file.c_str(), mode == "w" ? "w" : "a");
    if (!f_)
        throw std::filesystem::filesystem_error("Cannot open log file", file,
                                                std::error_code(errno, std::generic_category()));
}

// Runs when the last shared_ptr to the handler goes, typically when clearHandlers drops it from
// the last logger that used it.
FileHandler::~FileHandler()
{
    if (f_)
        std::fclose(f_);
}

void FileHandler::emit(const Record& r)
{
    const std::string s = formatter->format(r) + "\n";
    std::fwrite(s.data(), 1, s.size(), f_);
    std::fflush(f_);
}

void Logger::setLevel(int level)
{
    std::lock_guard g(lock());
    level_ = level;
}

// NOTSET means "ask the parent", so the first other value on the way to the root wins. The walk
// ignores propagate, which governs handlers only.
int Logger::effectiveLevel() const
{
    std::lock_guard g(lock());
    for (const Logger* l = this; l; l = l->parent_)
        if (l->level_ != NOTSET)
            return l->level_;
    return NOTSET;
}

// Handlers are compared by pointer, so adding one twice does not double its output. The check
// covers this logger alone: the same handler on a logger and on its ancestor receives a propagated
// record twice.
void Logger::addHandler(std::shared_ptr<Handler> h)
{
    std::lock_guard g(lock());
    for (const auto& x : handlers_)
        if (x == h)
            return;
    handlers_.push_back(std::move(h));
}

void Logger::removeHandler(const std::shared_ptr<Handler>& h)
{
    std::lock_guard g(lock());
    std::erase(handlers_, h);
}

void Logger::clearHandlers()
{
    std::lock_guard g(lock());
    handlers_.clear();
}

// The level is checked only against the logger that was called. Ancestors' levels play no part in
// propagation; each handler's own level does. The time is taken before the lock, so records from
// several threads may be written slightly out of time order.
void Logger::log(int level, std::string message, const char* file, int line)
{
    if (!isEnabledFor(level))
        return;
    Record r{name_, level, std::move(message), file ? file : "", line, std::chrono::system_clock::now()};
    std::lock_guard g(lock());
    bool handled = false;
    for (Logger* l = this; l; l = l->propagate ? l->parent_ : nullptr) {
        for (const auto& h : l->handlers_) {
            // Set even if the handler's level then turns the record down. With one handler at
            // ERROR, a WARNING is dropped silently and not sent to stderr by the fallback below.
            handled = true;
            if (level >= h->level)
                h->emit(r);
        }
    }
    if (!handled && level >= WARNING) {
        const std::string s = r.message + "\n";
        std::fwrite(s.data(), 1, s.size(), stderr);
    }
}

// Each call stands alone: a line written in two calls becomes two records, and a call with only
// white space logs nothing.
void StreamLogger::write(std::string_view text, const char* file, int line)
{
    const std::string_view t = inkstave::rtrim(text);
    if (t.empty())
        return;
    for (const auto& l : inkstave::split(t, "\n"))
        lg_.log(level_, std::string(inkstave::rtrim(l)), file, line);
}

// Finds or makes a logger under the lock, so two threads asking for the same new name get the same
// object.
Logger& getLogger(std::string_view name)
{
    std::lock_guard g(lock());
    Registry& reg = registry();
    if (name.empty() || name == "root")
        return reg.root;
    if (auto it = reg.loggers.find(name); it != reg.loggers.end())
        return *it->second;
    // The parent is the nearest ancestor by dotted name that exists when
    // the logger is made (units name their loggers before they log).
    Logger* parent = &reg.root;
    // Tries ever shorter prefixes: "a.b.c" looks for "a.b", then "a". The choice is final, so if
    // "a.b" is made before "a", it stays under the root and does not inherit from "a".
    for (auto dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.', dot - 1)) {
        if (auto it = reg.loggers.find(name.substr(0, dot)); it != reg.loggers.end()) {
            parent = it->second.get();
            break;
        }
        // With the dot at 0, dot - 1 would wrap to the largest value and rfind would start again
        // from the end, without finishing.
        if (dot == 0)
            break;
    }
    auto lg = std::make_unique<Logger>(std::string(name), parent);
    // Taken before the move; the pointer changes owner but the logger stays where it is.
    Logger& res = *lg;
    reg.loggers.emplace(std::string(name), std::move(lg));
    return res;
}

// The loggers themselves stay registered, because children and callers still point to them.
void reset()
{
    std::lock_guard g(lock());
    Registry& reg = registry();
    reg.root.clearHandlers();
    reg.root.setLevel(WARNING);
    for (auto& [n, l] : reg.loggers) {
        l->clearHandlers();
        l->setLevel(NOTSET);
        l->propagate = true;
    }
}

void basicConfig(int level, const std::optional<std::filesystem::path>& file, const std::string& fmt,
                 const std::string& datefmt)
{
    // The handler is built before the root is touched, so a file that cannot be opened throws with
    // the old handlers still in place.
    std::shared_ptr<Handler> h;
    if (file)
        h = std::make_shared<FileHandler>(*file, "w");
    else
        h = std::make_shared<StreamHandler>(stderr);
    h->formatter = std::make_shared<Formatter>(fmt, datefmt);
    Logger& root = getLogger();
    std::lock_guard g(lock());
    root.clearHandlers();
    root.addHandler(std::move(h));
    root.setLevel(level);
}

namespace {

// Blank entries are dropped, so "a, ,b" gives "a" and "b" in that order.
std::vector<std::string> keyList(const IniFile& ini, const std::string& section)
{
    std::vector<std::string> res;
    for (const auto& k : inkstave::split(ini.get(section, "keys", ""), ","))
        if (auto t = inkstave::trim(k); !t.empty())
            res.emplace_back(t);
    return res;
}

// The items of a literal tuple: quoted texts and bare words.
std::vector<std::string> tupleItems(std::string_view args, const std::string& where)
{
    std::string_view s = inkstave::trim(args);
    // One outer pair of parentheses is optional: "('run.log', 'w')" and "'run.log', 'w'" both give
    // run.log and w.
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')')
        s = s.substr(1, s.size() - 2);
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i >= s.size())
            break;
        std::string item;
        if (s[i] == '\'' || s[i] == '"') {
            const char q = s[i++];
            while (i < s.size() && s[i] != q) {
                // A backslash is dropped and the next character kept as it is, so \' gives a quote
                // and \n gives the letter n.
                if (s[i] == '\\' && i + 1 < s.size())
                    ++i;
                item += s[i++];
            }
            if (i >= s.size())
                throw ConfigError(where + ": unterminated text in args");
            ++i;
        } else {
            while (i < s.size() && s[i] != ',')
                item += s[i++];
            item = std::string(inkstave::trim(item));
        }
        items.push_back(item);
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        // Only a quoted text can get here, since a bare word runs up to the comma. A trailing
        // comma, as in "('x',)", adds no item.
        if (i < s.size() && s[i] != ',')
            throw ConfigError(where + ": args must be a tuple of texts, sys.stdout or sys.stderr");
        ++i;
    }
    return items;
}

// An absent level is NOTSET, but one that is present and unreadable is an error, even when blank.
int levelOf(const std::optional<std::string>& v, const std::string& where)
{
    if (!v)
        return NOTSET;
    auto l = parseLevel(*v);
    if (!l)
        throw ConfigError(where + ": unknown level '" + *v + "'");
    return *l;
}

} // namespace

void fileConfig(const std::filesystem::path& file)
{
    IniFile ini;
    try {
        // The loop body throws at once, so only the first problem read from the file is reported.
        for (const auto& p : ini.readFile(file))
            throw ConfigError(p.str());
    } catch (const std::filesystem::filesystem_error& e) {
        throw ConfigError(e.what());
    }
    const std::string fname = file.string();

    std::map<std::string, std::shared_ptr<Formatter>> formatters;
    for (const auto& k : keyList(ini, "formatters")) {
        const std::string sec = "formatter_" + k;
        formatters[k] =
            std::make_shared<Formatter>(ini.get(sec, "format", "%(message)s"), ini.get(sec, "datefmt", kDateFormat));
    }
    // Kept by key so that several loggers can share one handler, and with it one open file.
    std::map<std::string, std::shared_ptr<Handler>> handlers;
    for (const auto& k : keyList(ini, "handlers")) {
        const std::string sec = "handler_" + k;
        const std::string where = fname + ": [" + sec + "]";
        if (!ini.hasSection(sec))
            throw ConfigError(where + " is missing");
        std::string cls = ini.get(sec, "class", "");
        if (inkstave::startsWith(cls, "logging."))
            cls = cls.substr(8);
        const auto args = tupleItems(ini.get(sec, "args", "()"), where);
        std::shared_ptr<Handler> h;
        if (cls == "StreamHandler") {
            std::FILE* s = stderr;
            if (!args.empty() && args[0] == "sys.stdout")
                s = stdout;
            else if (!args.empty() && args[0] != "sys.stderr")
                throw ConfigError(where + ": a stream handler writes to sys.stdout or sys.stderr");
            h = std::make_shared<StreamHandler>(s);
        } else if (cls == "FileHandler") {
            if (args.empty() || args[0].empty())
                throw ConfigError(where + ": a file handler needs a file name in args");
            try {
                h = std::make_shared<FileHandler>(args[0], args.size() > 1 ? args[1] : "a");
            } catch (const std::filesystem::filesystem_error& e) {
                throw ConfigError(where + ": " + e.what());
            }
        } else if (cls == "NullHandler") {
            // Writes nothing, but its presence marks records as handled and so silences the stderr
            // fallback in Logger::log.
            struct Null : Handler {
                void emit(const Record&) override {}
            };
            h = std::make_shared<Null>();
        } else
            throw ConfigError(where + ": unknown handler class '" + cls + "'");
        h->level = levelOf(ini.get(sec, "level"), where);
        // Without a formatter the handler keeps its default one, which writes the bare message.
        if (auto f = ini.get(sec, "formatter"); f && !f->empty()) {
            auto it = formatters.find(*f);
            if (it == formatters.end())
                throw ConfigError(where + ": unknown formatter '" + *f + "'");
            h->formatter = it->second;
        }
        handlers[k] = h;
    }
    // Logger changes are gathered here first and applied in the last loop, so an error in a later
    // section throws before any handler or level is replaced.
    struct Setting {
        Logger* logger;
        int level;
        bool propagate;
        std::vector<std::shared_ptr<Handler>> handlers;
    };
    std::vector<Setting> settings;
    for (const auto& k : keyList(ini, "loggers")) {
        const std::string sec = "logger_" + k;
        const std::string where = fname + ": [" + sec + "]";
        if (!ini.hasSection(sec))
            throw ConfigError(where + " is missing");
        const std::string qual = k == "root" ? "" : ini.get(sec, "qualname", k);
        // getLogger may create the logger here, so the order of the keys decides parents: list "a"
        // before "a.b" to make it the parent. Any propagate value other than "0" counts as on.
        Setting s{&getLogger(qual), levelOf(ini.get(sec, "level"), where), ini.get(sec, "propagate", "1") != "0", {}};
        for (const auto& hk : inkstave::split(ini.get(sec, "handlers", ""), ",")) {
            const std::string name(inkstave::trim(hk));
            if (name.empty())
                continue;
            auto it = handlers.find(name);
            if (it == handlers.end())
                throw ConfigError(where + ": unknown handler '" + name + "'");
            s.handlers.push_back(it->second);
        }
        settings.push_back(std::move(s));
    }
    // Held over the whole loop so that no record is sent through a half-configured tree.
    std::lock_guard g(lock());
    for (auto& s : settings) {
        s.logger->clearHandlers();
        for (auto& h : s.handlers)
            s.logger->addHandler(h);
        // Without a level the root keeps its current one, while other loggers go back to
        // inheriting. A root at NOTSET would leave the effectiveLevel walk with no threshold.
        if (s.level != NOTSET || s.logger != &getLogger())
            s.logger->setLevel(s.level);
        s.logger->propagate = s.propagate;
    }
}

} // namespace qs::logging
