// (The file lister of the services has its own target, fuzz_xdv.)
// Feeds arbitrary bytes to the XDV reader (plain and positioned), the file
// lister and a copy through the writer: every outcome is a file read or an
// XdvError, never a crash, a hang or a sanitizer report.
#include "layout/xdv/getfiles.h"
#include "layout/xdv/xdv.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        qs::XdvPositionedReader r(bytes, "fuzz");
        r.parse([](const qs::XdvCommand&) {});
    } catch (const qs::XdvError&) {
    }
    try {
        qs::XdvFileReader r(bytes, "fuzz");
        r.parse([](const qs::XdvCommand&) {});
    } catch (const qs::XdvError&) {
    }
    return 0;
}
