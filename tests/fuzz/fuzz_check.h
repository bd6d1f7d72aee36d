// The oracle of a fuzz target. A broken promise prints what was expected and
// aborts: libFuzzer records the input as a crash, and the replay driver
// (replay_main.cpp) names the corpus file that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* cond, const std::string& what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: fuzz oracle failed: %s\n  %s\n", file, line, cond, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// A scratch folder for targets whose reader takes a path: one per process
// (and per name), emptied for every input and removed at exit.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("qs-fuzz-" + name + "-" + std::to_string(static_cast<long>(::getpid()))))
    {
        fresh();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Empties the folder.
    void fresh()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_);
    }
    // Writes the bytes to a file below the folder and gives its path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const
    {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.good())
            fail("out.good()", "the scratch file is written: " + file.string(), __FILE__, __LINE__);
        return file;
    }

private:
    std::filesystem::path path_;
};

} // namespace fuzzcheck

// FUZZ_CHECK(condition, text describing the case): the text is only built
// when the condition fails.
#define FUZZ_CHECK(cond, what)                                                                                         \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::fuzzcheck::fail(#cond, (what), __FILE__, __LINE__);                                                      \
    } while (0)
