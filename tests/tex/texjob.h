// A scratch folder in which the TeX tests run XeTeX on the macro layer
// (data/qsx2pdf) and the programs after it, and read what they wrote.
#pragma once

#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace qs::testing {

namespace fs = std::filesystem;

inline const fs::path kMacros = fs::path(QS_DATADIR) / "qsx2pdf";
inline const fs::path kData = QS_TESTDATA;

inline void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline std::string quote(const std::string& s)
{
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

// A PNG picture of 4 x 3 pixels.
inline void writeSmallPng(const fs::path& p)
{
    static const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                                        0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02,
                                        0x00, 0x00, 0x00, 0x3b, 0x96, 0x39, 0x91, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44,
                                        0x41, 0x54, 0x78, 0x9c, 0x63, 0x68, 0x68, 0x38, 0x00, 0x47, 0x0c, 0x38, 0x39,
                                        0x00, 0x96, 0xb6, 0x15, 0x01, 0xbd, 0x00, 0xff, 0xc3, 0x00, 0x00, 0x00, 0x00,
                                        0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    writeFile(p, std::string(reinterpret_cast<const char*>(png), sizeof png));
}

// A scratch folder holding one job; the macros and the test books are found
// through TEXINPUTS only (no default TeX tree).
class Job {
public:
    explicit Job(const std::string& name)
    {
        dir_ = fs::temp_directory_path() / ("qs_tex_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~Job() { fs::remove_all(dir_); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    const fs::path& dir() const { return dir_; }

    // Runs a command in the job's folder; returns its exit status.
    int run(const std::string& cmd) const
    {
        const std::string texinputs = dir_.string() + ":" + kMacros.string() + "//:" + kData.string() + "//";
        const std::string line = "cd " + quote(dir_.string()) + " && TEXINPUTS=" + quote(texinputs) + " " + cmd + " >" +
                                 quote((dir_ / "cmd.out").string()) + " 2>&1 </dev/null";
        const int rc = std::system(line.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    int xetex(const std::string& arg) const
    {
        return run("xetex -halt-on-error -interaction=nonstopmode -no-pdf " + quote(arg));
    }
    // The file's bytes, or "" when the run made none.
    std::string file(const std::string& name) const { return exists(name) ? readFile(dir_ / name) : std::string(); }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

private:
    fs::path dir_;
};

} // namespace qs::testing
