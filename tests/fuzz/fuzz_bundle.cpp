// Library bundles and zips of books made projects (a zip from anyone,
// chosen in the bundle dialog): any bytes give a project or an error. Oracle:
// nothing is written outside the tree folder, and a failure leaves neither
// a project nor a staging folder behind.
#include "fuzz_check.h"

#include "core/vaultry.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzcheck::ScratchDir scratch("bundle");
    scratch.fresh();
    const auto zip = scratch.write("in.zip", std::string_view(reinterpret_cast<const char*>(data), size));
    const auto tree = scratch.path() / "tree";
    std::filesystem::create_directories(tree);
    std::string made;
    try {
        made = qs::UnpackBundle(zip, "", tree);
    } catch (const std::exception&) {
        made.clear();
    }
    for (const auto& e : std::filesystem::directory_iterator(scratch.path()))
        FUZZ_CHECK(e.path().filename() == "tree" || e.path().filename() == "in.zip",
                   "nothing is written beside the tree: " + e.path().string());
    for (const auto& e : std::filesystem::directory_iterator(tree))
        FUZZ_CHECK(!made.empty() && e.path().filename().string() == made,
                   "only the project made is left in the tree: " + e.path().string());
    return 0;
}
