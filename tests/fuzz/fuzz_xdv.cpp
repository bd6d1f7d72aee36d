// The XDV reader (page count and font files of a XeTeX output file): any
// bytes, read as a file, give a page number and a set of font paths. Oracle:
// no crash and no exception escapes (a damaged file is the reader's own
// TruncatedData, handled inside), and every font path is valid UTF-8.
#include "fuzz_check.h"

#include "inkstave/text.h"
#include "services/files/xdvinfo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// One scratch file per process, removed at exit.
struct Scratch {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qs-fuzz-xdv-" + std::to_string(::getpid()) + ".xdv");
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch scratch;
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good(), "the scratch file is written: " + scratch.path.string());
    }
    const int pages = qs::xdvigetpages(scratch.path);
    const auto fonts = qs::xdvigetfonts(scratch.path);
    for (const auto& f : fonts)
        FUZZ_CHECK(inkstave::isValidUtf8(f), "font path is UTF-8: " + f);
    FUZZ_CHECK(qs::xdvigetpages(scratch.path) == pages, "the page count is the same when read again");
    return 0;
}
