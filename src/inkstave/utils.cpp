#include "inkstave/utils.h"

#include "inkstave/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace inkstave {

std::string readTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(errno));
    std::string s;
    in.seekg(0, std::ios::end);
    auto n = in.tellg();
    if (n > 0) {
        s.resize(static_cast<std::size_t>(n));
        in.seekg(0);
        in.read(s.data(), n);
        s.resize(static_cast<std::size_t>(in.gcount()));
    }
    return s;
}

std::string readsrc(std::string_view src)
{
    if (src.find('\n') == std::string_view::npos && cpLength(src) < 128) {
        std::error_code ec;
        std::filesystem::path p{std::string(src)};
        if (std::filesystem::is_regular_file(p, ec))
            return readTextFile(p);
        throw std::runtime_error("file not found: " + std::string(src));
    }
    return std::string(src);
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data)
{
    std::filesystem::path dir = path.parent_path();
    std::random_device rd;
    std::filesystem::path tmp = (dir.empty() ? std::filesystem::path(".") : dir) /
                                ("." + path.filename().string() + ".tmp" + std::to_string(rd() & 0xffffff));
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error("Cannot write " + path.string());
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error("Cannot replace " + path.string() + ": " + ec.message());
    }
}

} // namespace inkstave
