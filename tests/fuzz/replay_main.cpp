// The plain driver of a fuzz target: built with the normal compiler, it feeds
// every corpus file to the target's LLVMFuzzerTestOneInput, so that each
// corpus is replayed as an ordinary test on every run.
//
//   fuzz_replay_<target> PATH...
//
// A PATH is a file or a folder (walked recursively; names starting with "."
// are skipped), replayed in sorted order. A crash, a failed oracle (an
// abort), an exception that escapes the target or an input that takes more
// than QS_FUZZ_REPLAY_TIMEOUT seconds (default 60) of processor time names the
// corpus file and fails the run; so does a corpus without files. Processor
// time, not the clock: a busy machine makes no input run over.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

// The input being replayed, for the signal handlers (which may only write).
char g_current[4096] = "(none)";

void say(const char* s)
{
    ssize_t r = ::write(STDERR_FILENO, s, std::strlen(s));
    (void)r;
}

extern "C" void onFatalSignal(int sig)
{
    say("\nfuzz replay: ");
    say(sig == SIGABRT   ? "abort (failed oracle or assertion)"
        : sig == SIGSEGV ? "segmentation fault"
        : sig == SIGBUS  ? "bus error"
        : sig == SIGILL  ? "illegal instruction (trap)"
                         : "arithmetic fault");
    say(" on corpus file ");
    say(g_current);
    say("\n");
    std::raise(sig); // the default action, restored by SA_RESETHAND
}

extern "C" void onTimeout(int)
{
    say("\nfuzz replay: processor time limit reached on corpus file ");
    say(g_current);
    say("\n");
    _exit(1);
}

std::vector<fs::path> collect(int argc, char** argv)
{
    std::vector<fs::path> files;
    auto hidden = [](const fs::path& p) { return p.filename().string().starts_with("."); };
    for (int i = 1; i < argc; ++i) {
        const fs::path p = argv[i];
        if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file() && !hidden(e.path()))
                    files.push_back(e.path());
        } else if (fs::is_regular_file(p)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "fuzz replay: no such corpus file or folder: %s\n", argv[i]);
            std::exit(1);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    const auto files = collect(argc, argv);
    if (files.empty()) {
        std::fprintf(stderr, "fuzz replay: the corpus holds no files\n");
        return 1;
    }
    // The handlers run on their own stack, so that a stack overflow is
    // reported too.
    static std::uint8_t altstack[1 << 16];
    stack_t ss{};
    ss.ss_sp = altstack;
    ss.ss_size = sizeof altstack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);
    std::signal(SIGPROF, onTimeout);
    unsigned limit = 60;
    if (const char* t = std::getenv("QS_FUZZ_REPLAY_TIMEOUT"))
        limit = static_cast<unsigned>(std::strtoul(t, nullptr, 10));

    int failures = 0;
    std::size_t bytes = 0;
    double slowest = 0;
    std::string slowestName;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : files) {
        const std::string name = f.string();
        std::snprintf(g_current, sizeof g_current, "%s", name.c_str());
        std::ifstream in(f, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "fuzz replay: cannot read corpus file %s\n", name.c_str());
            ++failures;
            continue;
        }
        // A buffer of exactly the input's size, so that a sanitizer build sees
        // a read past its end.
        auto buf = std::make_unique<std::uint8_t[]>(data.size());
        std::memcpy(buf.get(), data.data(), data.size());
        bytes += data.size();
        const auto t0 = std::chrono::steady_clock::now();
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(limit);
        setitimer(ITIMER_PROF, &timer, nullptr);
        try {
            LLVMFuzzerTestOneInput(buf.get(), data.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fuzz replay: exception escaped on corpus file %s: %s\n", name.c_str(), e.what());
            ++failures;
        } catch (...) {
            std::fprintf(stderr, "fuzz replay: unknown exception escaped on corpus file %s\n", name.c_str());
            ++failures;
        }
        timer.it_value.tv_sec = 0;
        setitimer(ITIMER_PROF, &timer, nullptr);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (secs > slowest) {
            slowest = secs;
            slowestName = name;
        }
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz replay: %zu files, %zu bytes in %.2f s (slowest %.3f s: %s); %d failed\n", files.size(), bytes,
                total, slowest, slowestName.c_str(), failures);
    return failures == 0 ? 0 : 1;
}
