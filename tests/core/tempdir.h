// A temporary folder for tests that write files, removed afterwards, and
// helpers to fill it: tracked fixtures are copied in first, never written.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qs::testing {

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        for (;;) {
            path = std::filesystem::temp_directory_path() / ("qs_core_" + std::to_string(rd()));
            if (std::filesystem::create_directory(path))
                break;
        }
    }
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

inline std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A settings file whose root holds one element per key.
inline std::string settingsXml(std::initializer_list<std::pair<std::string, std::string>> kv)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ScriptureText>\n";
    for (const auto& [k, v] : kv)
        s += "  <" + k + ">" + v + "</" + k + ">\n";
    return s + "</ScriptureText>\n";
}

} // namespace qs::testing
