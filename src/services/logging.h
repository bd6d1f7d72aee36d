// Named loggers for every source unit, in a tree by dotted name below the
// root logger ("" names the root). A record goes to the handlers of its
// logger and, while propagation is on, of each ancestor; a handler has its
// own level and formatter. Levels: DEBUG 10, INFO 20, WARNING 30, ERROR 40,
// CRITICAL 50; 5 to 9 carry traces below DEBUG. With no handler anywhere,
// WARNING and above go to the standard error stream as bare messages.
//
// Use through the stream macro, which builds nothing when the level is off:
//     constexpr auto log = &qs::logging::named<"quireset">;
//     QS_LOG(log(), qs::logging::DEBUG) << "Project " << prjid;
//
// Loggers and handlers may be used from any thread.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs::logging {

enum Level : int { NOTSET = 0, TRACE = 5, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// The program's record and date formats.
inline constexpr const char* kFormat = "%(asctime)s.%(msecs)03d %(levelname)s:%(module)s(%(lineno)d) %(message)s";
inline constexpr const char* kDateFormat = "%d/%b/%Y %H:%M:%S";

struct Record {
    std::string name; // logger name ("root" for the root)
    int level = INFO;
    std::string message;
    std::string file; // source file path
    int line = 0;
    std::chrono::system_clock::time_point time;
};

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", else "Level n".
std::string levelName(int level);
// A level from its name in any case ("WARN" is WARNING) or a whole number.
std::optional<int> parseLevel(std::string_view text);

// Record fields in a format text: %(name)s, %(levelname)s, %(levelno)d,
// %(module)s (source file name without extension), %(filename)s,
// %(pathname)s, %(lineno)d, %(message)s, %(asctime)s, %(msecs)d,
// %(process)d, %(thread)d, with an optional "0" flag and width; "%%" is "%".
class Formatter {
public:
    explicit Formatter(std::string fmt = "%(message)s", std::string datefmt = kDateFormat);
    std::string format(const Record& r) const;

private:
    std::string fmt_, datefmt_;
};

class Handler {
public:
    virtual ~Handler() = default;
    int level = NOTSET;
    std::shared_ptr<Formatter> formatter = std::make_shared<Formatter>();
    // Called with the logging lock held.
    virtual void emit(const Record& r) = 0;
};

// Writes formatted records, one per line, to a C stream (stderr, stdout).
class StreamHandler : public Handler {
public:
    explicit StreamHandler(std::FILE* stream = stderr) : stream_(stream) {}
    void emit(const Record& r) override;

private:
    std::FILE* stream_;
};

// Writes formatted records to a file opened with mode "w" (truncated) or
// "a"; throws std::filesystem::filesystem_error when it cannot be opened.
class FileHandler : public Handler {
public:
    FileHandler(const std::filesystem::path& file, const std::string& mode = "a");
    ~FileHandler() override;
    void emit(const Record& r) override;

private:
    std::FILE* f_ = nullptr;
};

class Logger {
public:
    Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}
    // One logger per name: a copy would miss the levels and handlers set
    // on it later.
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    const std::string& name() const { return name_; }
    void setLevel(int level);
    int level() const { return level_; }
    // The first level set on this logger or an ancestor (the root's is
    // WARNING until set).
    int effectiveLevel() const;
    bool isEnabledFor(int level) const { return level >= effectiveLevel(); }
    bool propagate = true;
    void addHandler(std::shared_ptr<Handler> h);
    void removeHandler(const std::shared_ptr<Handler>& h);
    void clearHandlers();
    void log(int level, std::string message, const char* file = "", int line = 0);

private:
    std::string name_;
    Logger* parent_;
    int level_ = NOTSET;
    std::vector<std::shared_ptr<Handler>> handlers_;
};

// The logger of that name, made on first use; "" or "root" is the root.
Logger& getLogger(std::string_view name = "");

// A logger name as a template argument: named<"xrefs">.
template <std::size_t N> struct LoggerName {
    constexpr LoggerName(const char (&s)[N]) { std::copy_n(s, N, text); }
    char text[N];
};

// A source unit's logger, looked up once and held by reference, so that
// levels and handlers set on it later reach every use. A unit names it once:
//     constexpr auto log = &logging::named<"xrefs">;
// (A unit that must be compiled as C++17, where the PDF library's headers
// need it, looks its logger up with getLogger instead.)
#if __cplusplus >= 202002L
template <LoggerName Name> Logger& named()
{
    static Logger& l = getLogger(Name.text);
    return l;
}
#endif

// Problems of a logging configuration file.
class ConfigError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// Sets the root logger's level and one handler: a file opened anew (mode
// "w") or, without a file, the standard error stream; the program's format.
// Throws std::filesystem::filesystem_error when the file cannot be made.
void basicConfig(int level, const std::optional<std::filesystem::path>& file, const std::string& fmt = kFormat,
                 const std::string& datefmt = kDateFormat);

// Configures logging from an INI file with the sections "loggers",
// "handlers" and "formatters" (each "keys" = a comma list), "logger_<key>"
// (level, handlers, qualname, propagate), "handler_<key>" (class
// StreamHandler, FileHandler or NullHandler, level, formatter, args) and
// "formatter_<key>" (format, datefmt). args is read as a literal tuple only:
// sys.stdout, sys.stderr, or a quoted file name and mode; nothing in it is
// evaluated. Relative log files are relative to the current folder. Replaces
// the handlers of the loggers it names. Throws ConfigError naming the file
// and what is wrong; nothing is changed then.
void fileConfig(const std::filesystem::path& file);

// Removes every handler and level (tests and re-configuration).
void reset();

// A text sink that logs what is written to it: trailing white space is
// stripped, the text is split into lines and each line, right-stripped, is
// logged at the sink's level. Stands in for an output stream that should go
// to the log.
class StreamLogger {
public:
    StreamLogger(Logger& lg, int level) : lg_(lg), level_(level) {}
    void write(std::string_view text, const char* file = "", int line = 0);
    void flush() {}

private:
    Logger& lg_;
    int level_;
};

// Builds one record from stream insertions and logs it when destroyed.
class LogLine {
public:
    LogLine(Logger& lg, int level, const char* file, int line) : lg_(lg), level_(level), file_(file), line_(line) {}
    ~LogLine() { lg_.log(level_, os_.str(), file_, line_); }
    std::ostringstream& stream() { return os_; }

private:
    Logger& lg_;
    int level_;
    const char* file_;
    int line_;
    std::ostringstream os_;
};

} // namespace qs::logging

// One statement without an "else" of its own, so that an "if" without
// braces around it reads as written: the line is made (and its stream
// written) only when the level is enabled.
#define QS_LOG(logger, level)                                                                                          \
    for (bool qsLogOn_ = (logger).isEnabledFor(level); qsLogOn_; qsLogOn_ = false)                                     \
    ::qs::logging::LogLine((logger), (level), __FILE__, __LINE__).stream()
