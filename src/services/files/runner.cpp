#include "services/files/runner.h"

#include "services/files/paths.h"
#include "services/utils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qs {

namespace {

std::string describe(const std::vector<std::string>& cmd)
{
    return cmd.empty() ? std::string() : cmd.front();
}

// The caller's environment with the options' changes, as NAME=value texts.
std::vector<std::string> childEnvironment(const RunOptions& opts)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq != std::string_view::npos)
            vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    for (const auto& [k, v] : opts.env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars)
        out.push_back(k + "=" + v);
    return out;
}

// Owns the spawn attributes and file actions for one child.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    SpawnSetup() { posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

} // namespace

std::filesystem::path texProgram(const std::string& name)
{
    auto p = vx_bindir() / "xetex" / "bin" / platformBindir() / name;
#if defined(_WIN32)
    p += ".exe";
#endif
    return p;
}

RunResult call(const std::vector<std::string>& cmdIn, const RunOptions& opts)
{
    if (cmdIn.empty() || cmdIn.front().empty())
        throw ProgramNotFound("No program given to run", "", -1, "");
    std::vector<std::string> cmd = cmdIn;
#if defined(__APPLE__)
    // The program's own TeX system holds the TeX and fontconfig tools.
    if (opts.path == "xetex")
        cmd.front() = texProgram(cmd.front()).generic_string();
#endif
    const std::string& program = cmd.front();
    if (!opts.cwd.empty() && !std::filesystem::is_directory(opts.cwd))
        throw ProcessError("Cannot run " + program + ": the working folder " + opts.cwd.string() + " does not exist",
                           program, -1, "");

    SpawnSetup setup;
    auto* fa = &setup.actions;
    Fd readEnd, writeEnd;
    const bool capture = opts.outputFile.empty();
    if (capture) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw ProcessError(std::string("Cannot run ") + program + ": " + std::strerror(errno), program, -1, "");
        readEnd.fd = fds[0];
        writeEnd.fd = fds[1];
        posix_spawn_file_actions_adddup2(fa, writeEnd.fd, STDOUT_FILENO);
    } else {
        const auto out = std::filesystem::absolute(opts.outputFile).string();
        posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (opts.errors == RunOptions::Errors::Merge)
        posix_spawn_file_actions_adddup2(fa, STDOUT_FILENO, STDERR_FILENO);
    else if (opts.errors == RunOptions::Errors::Discard)
        posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!opts.cwd.empty())
        posix_spawn_file_actions_addchdir_np(fa, opts.cwd.c_str());

    std::vector<char*> argv;
    for (const auto& a : cmd)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto envStrings = childEnvironment(opts);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), fa, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        if (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR)
            throw ProgramNotFound("Cannot run " + program + ": " +
                                      (rc == ENOENT ? std::string("program not found") : std::strerror(rc)),
                                  program, -1, "");
        throw ProcessError("Cannot run " + program + ": " + std::strerror(rc), program, -1, "");
    }
    writeEnd.reset();

    RunResult res;
    if (capture) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
            if (n > 0)
                res.output.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        res.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        res.status = -WTERMSIG(wstatus);
    return res;
}

std::string checkoutput(const std::vector<std::string>& cmd, const RunOptions& opts)
{
    RunResult r = call(cmd, opts);
    std::string out = dropInvalidUtf8(r.output);
    if (r.status != 0) {
        const std::string what = r.status < 0 ? "was stopped by signal " + std::to_string(-r.status)
                                              : "ended with status " + std::to_string(r.status);
        throw ProcessError(describe(cmd) + " " + what, describe(cmd), r.status, out);
    }
    return out;
}

std::string fclist(const std::string& family, const std::string& style)
{
    RunOptions opts;
    opts.path = "xetex";
    return checkoutput({"fc-list", family + ":style=" + style, "file"}, opts);
}

std::string platformBindir()
{
#if defined(_WIN32)
    const std::string sys = "win32";
#elif defined(__APPLE__)
    const std::string sys = "darwin";
#else
    const std::string sys = "linux";
#endif
    std::string machine;
    struct utsname u;
    if (::uname(&u) == 0)
        machine = u.machine;
    // Linux on Arm reports "aarch64" and gets the x86_64 folder.
    return sys + "_" + (machine == "arm64" ? "arm64" : "x86_64");
}

bool startfile(const std::filesystem::path& fpath)
{
    std::error_code ec;
    if (!std::filesystem::exists(fpath, ec))
        return false;
#if defined(__APPLE__)
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    try {
        RunOptions opts;
        // The opener may leave a program running that keeps its output open:
        // nothing is captured.
        opts.outputFile = "/dev/null";
        opts.errors = RunOptions::Errors::Discard;
        call({opener, fpath.string()}, opts);
        return true;
    } catch (const ProcessError&) {
        return false;
    }
}

} // namespace qs
