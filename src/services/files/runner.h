// The one place where the program starts other programs (XeTeX, xdvipdfmx,
// the fontconfig tools, a user's conversion script). A command is an argument
// list whose first element is the program; it is started directly, never
// through a shell, with its own working folder and environment, so callers
// never change the process-wide working folder or environment for a child.
// The calls block the calling thread until the child ends. A child dies
// with the thread that started it (a parent-death signal), so a program that
// is killed leaves no XeTeX running; it stays in the caller's process group.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs {

struct RunOptions {
    // Working folder of the child; empty: the caller's. A relative program
    // path is looked up from there.
    std::filesystem::path cwd;
    // Changes to the caller's environment for the child: a value sets the
    // variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    // The child's output stream goes to this file (created or truncated;
    // relative to the caller's working folder) instead of being captured.
    std::filesystem::path outputFile;
    // Where the child's error stream goes.
    enum class Errors { Inherit, Merge, Discard } errors = Errors::Inherit;
    // "xetex": the program is one of the TeX system's programs (found through
    // the search path on Linux).
    std::string path;
    // A child still running at this time is stopped (a termination signal,
    // then a kill two seconds later) and the result says so.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct RunResult {
    int status = 0;        // exit status; minus the signal number when killed
    std::string output;    // captured output stream (bytes as written)
    bool timedOut = false; // stopped at the deadline
};

// A program that could not be started, or (from checkoutput) one that ended
// with a non-zero status.
class ProcessError : public ServicesError {
public:
    ProcessError(const std::string& msg, std::string program, int status, std::string output)
        : ServicesError(msg), program(std::move(program)), status(status), output(std::move(output))
    {
    }
    std::string program;
    int status;
    std::string output;
};

// The program does not exist or cannot be executed (status is -1).
class ProgramNotFound : public ProcessError {
public:
    using ProcessError::ProcessError;
};

// Runs the command to its end. The output stream is captured unless
// outputFile is given. Never throws for a non-zero status; throws
// ProgramNotFound when the program cannot be started and ProcessError for a
// working folder that does not exist.
RunResult call(const std::vector<std::string>& cmd, const RunOptions& opts = {});

// Runs the command to its end and returns its output, decoded as UTF-8 with
// undecodable bytes dropped. Throws ProcessError (carrying status and output)
// for a non-zero status and ProgramNotFound when it cannot start.
std::string checkoutput(const std::vector<std::string>& cmd, const RunOptions& opts = {});

// fc-list's font files of one family and style.
std::string fclist(const std::string& family, const std::string& style);

// The platform folder name of the TeX binaries: the system ("linux",
// "darwin", "win32"), "_" and "arm64" or "x86_64".
std::string platformBindir();

// The path of a TeX system program in the program's own TeX folder
// (vx_bindir / "xetex/bin" / platformBindir()), as used on macOS and Windows
// (with ".exe" there); Linux runs the programs of the search path.
std::filesystem::path texProgram(const std::string& name);

// Opens an existing file or folder with the desktop's default application and
// waits for the opener to return; false when the path does not exist or the
// opener could not be run.
bool startfile(const std::filesystem::path& fpath);

} // namespace qs
