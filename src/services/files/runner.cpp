/*
 * Starts other programs with fork and exec and waits for them to end. call does the work: it
 * prepares arguments and environment, forks, learns through an error pipe whether the program
 * started, then collects output and the exit status while Deadline watches the time. The child
 * runs startChild, which redirects its streams and never returns. checkoutput turns a non-zero
 * status into an exception; fclist builds on it, while startfile uses call directly.
 */
#include "services/files/runner.h"

#include "services/files/paths.h"
#include "services/utils.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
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
        // The split is at the first "=", so "A=b=c" gives the name A and the value "b=c". Entries
        // without "=" are left out.
        if (eq != std::string_view::npos)
            vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    // These changes reach only the program's own environment. execvpe looks the program up in the
    // caller's PATH, so a PATH set here does not change which program is found.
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

// Owns one descriptor and closes it at the end of the scope, also when call throws; -1 means none.
// It must not be copied, since both copies would close the same number.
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

namespace {

// Stops a child at the deadline: a termination signal, then a kill.
struct Deadline {
    pid_t pid;
    std::optional<std::chrono::steady_clock::time_point> at;
    std::chrono::steady_clock::time_point termed{}; // when SIGTERM went, once passed
    bool passed = false;
    void check()
    {
        if (!at)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The first check past the deadline sends SIGTERM and notes the time; checks at least two
        // seconds after that send SIGKILL. The pid must not have been waited for yet, or the
        // signal could reach another process that was given the same number.
        if (!passed && now >= *at) {
            passed = true;
            termed = now;
            ::kill(pid, SIGTERM);
        } else if (passed && now - termed >= std::chrono::seconds(2))
            ::kill(pid, SIGKILL);
    }
};

// The child's end after a failed call: its errno goes to errFd.
[[noreturn]] void childFailed(int errFd)
{
    // Saved first because write may change errno.
    const int e = errno;
    [[maybe_unused]] auto n = ::write(errFd, &e, sizeof e);
    ::_exit(127);
}

// The child's side between fork and exec: only calls that are safe there.
// An error is written to errFd (its errno) before the child exits.
[[noreturn]] void startChild(const char* program, char* const* argv, char* const* envp, pid_t parent, int outFd,
                             const char* outFile, RunOptions::Errors errors, const char* cwd, int errFd)
{
    auto die = [errFd] { childFailed(errFd); };
    // Dies with the thread that started it; a parent already gone is seen.
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The death signal covers only a parent that dies after prctl, so the parent is compared
    // afterwards. If it died earlier, getppid already names another process.
    if (::getppid() != parent)
        ::_exit(127);
    // Reading standard input gives end of file at once, so the program cannot wait for input from
    // the caller's terminal.
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0)
        die();
    if (outFd < 0)
        outFd = ::open(outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The copy made by dup2 stays open across exec, while the pipe's own descriptor is closed by
    // O_CLOEXEC.
    if (outFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0)
        die();
    // This must follow the redirection of standard output, because dup2 copies the place it points
    // to at that moment.
    if (errors == RunOptions::Errors::Merge && ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
        die();
    if (errors == RunOptions::Errors::Discard) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDERR_FILENO) < 0)
            die();
    }
    if (*cwd && ::chdir(cwd) != 0)
        die();
    ::execvpe(program, argv, envp);
    // Reached only when execvpe failed, as a successful call does not return.
    childFailed(errFd);
}

} // namespace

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
    // Tested before the fork, because a failing chdir in the child would report ENOENT, which is
    // read below as a program that was not found.
    if (!opts.cwd.empty() && !std::filesystem::is_directory(opts.cwd))
        throw ProcessError("Cannot run " + program + ": the working folder " + opts.cwd.string() + " does not exist",
                           program, -1, "");

    auto cannotRun = [&](int err) {
        return ProcessError(std::string("Cannot run ") + program + ": " + std::strerror(err), program, -1, "");
    };
    Fd readEnd, writeEnd, errRead, errWrite;
    const bool capture = opts.outputFile.empty();
    int fds[2];
    if (capture) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw cannotRun(errno);
        readEnd.fd = fds[0];
        writeEnd.fd = fds[1];
    }
    // The child reports a failed start through this pipe; it closes unread
    // when the program starts.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw cannotRun(errno);
    errRead.fd = fds[0];
    errWrite.fd = fds[1];
    const std::string out = capture ? std::string() : std::filesystem::absolute(opts.outputFile).string();
    const std::string cwd = opts.cwd.string();

    // Everything that allocates memory is done before the fork: if another thread holds the heap
    // lock at that moment, the child could hang on it. argv points into cmd and envp into
    // envStrings, so neither may change before the child has started.
    std::vector<char*> argv;
    for (const auto& a : cmd)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto envStrings = childEnvironment(opts);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Taken before the fork so that the child can compare it with getppid.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw cannotRun(errno);
    if (pid == 0)
        startChild(program.c_str(), argv.data(), envp.data(), parent, capture ? writeEnd.fd : -1, out.c_str(),
                   opts.errors, cwd.c_str(), errWrite.fd);
    // The parent must give up its write ends, or the reads below would never see the end of the
    // pipes.
    writeEnd.reset();
    errWrite.reset();
    int childErr = 0;
    ssize_t got;
    // Waits until exec closes the pipe (0 bytes read) or the child sends its errno (a whole int).
    while ((got = ::read(errRead.fd, &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        int ws = 0;
        // The failed child is waited for here so that it does not remain as a zombie.
        while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        const int rc = childErr;
        if (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR)
            throw ProgramNotFound("Cannot run " + program + ": " +
                                      (rc == ENOENT ? std::string("program not found") : std::strerror(rc)),
                                  program, -1, "");
        throw cannotRun(rc);
    }

    RunResult res;
    Deadline deadline{pid, opts.deadline};
    // With a deadline, the waits wake often enough to keep it.
    const int pollMs = opts.deadline ? 100 : -1;
    if (capture) {
        char buf[65536];
        for (;;) {
            pollfd p{readEnd.fd, POLLIN, 0};
            const int n = ::poll(&p, 1, pollMs);
            // Checked after every wake, not only on a timeout, so a child that writes without
            // pause is stopped too.
            deadline.check();
            if (n == 0 || (n < 0 && errno == EINTR))
                continue;
            // A closed pipe also wakes poll, and read then returns 0, which ends the loop. That
            // happens only once no process holds the write end, including programs the child
            // started itself.
            const ssize_t r = ::read(readEnd.fd, buf, sizeof buf);
            if (r > 0)
                res.output.append(buf, static_cast<std::size_t>(r));
            else if (r == 0 || errno != EINTR)
                break;
        }
    }
    int wstatus = 0;
    for (;;) {
        // With a deadline, waitpid returns 0 at once while the child runs, and the loop checks the
        // time every 50 milliseconds. Without one it blocks.
        const pid_t w = ::waitpid(pid, &wstatus, opts.deadline ? WNOHANG : 0);
        if (w == pid || (w < 0 && errno != EINTR))
            break;
        if (w == 0) {
            deadline.check();
            ::poll(nullptr, 0, 50);
        }
    }
    // Set even if the child ended by itself after SIGTERM; its status then tells how it ended,
    // such as -15 when the signal killed it.
    res.timedOut = deadline.passed;
    if (WIFEXITED(wstatus))
        res.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        res.status = -WTERMSIG(wstatus);
    return res;
}

std::string checkoutput(const std::vector<std::string>& cmd, const RunOptions& opts)
{
    RunResult r = call(cmd, opts);
    // Cleaned before the status is looked at, so the exception carries the same text that a
    // success would return.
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
    // Has an effect in call only on macOS, where fc-list is then taken from the program's own TeX
    // folder.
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
    // If uname fails, machine stays empty and the x86_64 folder is chosen.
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
        // The opener's exit status is not looked at: true means only that it was started and has
        // ended.
        call({opener, fpath.string()}, opts);
        return true;
    } catch (const ProcessError&) {
        return false;
    }
}

} // namespace qs
