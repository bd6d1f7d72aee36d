// What the test folders share: a temporary folder for tests that write files,
// and the whole-file reader (the program's own, inkstave::readTextFile).
#pragma once

#include "inkstave/utils.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qs::testing {

// A new, empty folder, unique per process and call, so that tests may run
// in parallel and one test may ask for several. Left in place; TempDir
// removes its folder at the end. (No test framework needed: benchmarks use
// it too.)
inline std::filesystem::path freshTempDir()
{
    static std::atomic<unsigned> count{0};
    static const unsigned salt = std::random_device{}();
    for (;;) {
        const auto p = std::filesystem::temp_directory_path() / ("qs_" + std::to_string(::getpid()) + "_" +
                                                                 std::to_string(salt) + "_" + std::to_string(count++));
        if (std::filesystem::create_directories(p))
            return p;
    }
}

// A fresh temporary folder, removed with its content when it goes out of
// scope, with helpers to fill it: tracked fixtures are copied in first,
// never written.
class TempDir {
public:
    TempDir() : path(freshTempDir()) {}
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes a file below the folder (making its folders) and gives its path.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& bytes) const
    {
        auto p = path / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Copies a folder in as path / name and gives the copy's path.
    std::filesystem::path copyIn(const std::filesystem::path& src, const std::string& name) const
    {
        auto dst = path / name;
        std::filesystem::copy(src, dst, std::filesystem::copy_options::recursive);
        return dst;
    }

    std::filesystem::path path;
};

// The whole file as bytes; std::filesystem::filesystem_error when it cannot
// be read.
inline std::string readFile(const std::filesystem::path& p)
{
    return inkstave::readFileBytes(p);
}

} // namespace qs::testing
