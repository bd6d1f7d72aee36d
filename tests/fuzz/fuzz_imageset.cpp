// Image-set zips (downloaded or chosen by the user): any bytes install a
// set, copy loose pictures or are refused. Oracle: nothing is written
// outside the sets folder and the project's figures; a refused zip leaves
// nothing behind.
#include "fuzz_check.h"

#include "services/pictures/imagesets.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    static fuzzcheck::ScratchDir scratch("imageset");
    scratch.fresh();
    const auto zip = scratch.write("in.zip", std::string_view(reinterpret_cast<const char*>(data), size));
    const fs::path prj = scratch.path() / "prj", sets = scratch.path() / "sets";
    const auto r = qs::installImageset(zip, prj, sets, [](const fs::path&) { return true; });
    for (const auto& e : fs::directory_iterator(scratch.path())) {
        const auto n = e.path().filename();
        FUZZ_CHECK(n == "in.zip" || n == "prj" || n == "sets", "nothing beside the targets: " + e.path().string());
    }
    if (r.kind == qs::ImagesetInstall::Refused) {
        FUZZ_CHECK(!fs::exists(prj / "local" / "figures") || fs::is_empty(prj / "local" / "figures"),
                   "a refused zip copies no pictures");
        if (fs::exists(sets))
            for (const auto& e : fs::directory_iterator(sets))
                FUZZ_CHECK(false, "a refused zip leaves no set: " + e.path().string());
    }
    return 0;
}
