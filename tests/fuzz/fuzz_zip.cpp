// The settings-archive reader (the zip of settings a printed PDF carries,
// opened to take its settings over): any bytes open as an archive or raise
// ArchiveError. Oracle: every listed member reads or raises the archive's
// own error, and extracting writes nothing outside the target folder (names
// that would leave it are refused before anything is written).
#include "fuzz_check.h"

#include "services/files/archive.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzcheck::ScratchDir scratch("zip");
    scratch.fresh();
    std::unique_ptr<qs::ZipArchive> zip;
    try {
        zip = qs::ZipArchive::fromBytes(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const qs::ArchiveError&) {
        return 0;
    }
    FUZZ_CHECK(zip != nullptr, "bytes that open give an archive");
    for (const auto& name : zip->namelist()) {
        try {
            zip->read(name);
        } catch (const qs::ArchiveError&) {
        }
    }
    const auto target = scratch.path() / "into";
    try {
        zip->extractall(target);
    } catch (const qs::ArchiveError&) {
    }
    for (const auto& e : std::filesystem::directory_iterator(scratch.path()))
        FUZZ_CHECK(e.path().filename() == "into", "nothing is written beside the target: " + e.path().string());
    return 0;
}
