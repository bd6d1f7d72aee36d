// The picture-position readers: a configuration's ".piclist" file (faulty
// lines reported and skipped) and the \fig markup harvested from a book's
// text. Oracle: the lines written, read and written again, stay the same
// lines (the first writing may drop what the format cannot carry: a value
// holding a double quote ends at it); harvesting the text gives records that
// write; the list checked for TeX checks clean when checked again.
#include "fuzz_check.h"

#include "services/pictures/piclist.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qs::Piclist pl;
    pl.read_piclist_text(text, "fuzz.piclist");
    qs::Piclist settled;
    settled.read_piclist_text(joined(pl.out(std::nullopt)), "written.piclist");
    const auto lines = settled.out(std::nullopt);
    qs::Piclist again;
    again.read_piclist_text(joined(lines), "again.piclist");
    const auto back = again.out(std::nullopt);
    FUZZ_CHECK(back == lines,
               "the lines written read back to the same lines:\n" + joined(lines) + "--\n" + joined(back));

    const std::string checked = qs::checkPiclistValues(text, "fuzz.piclist", [](const std::string&) {});
    std::vector<std::string> misfits;
    const std::string rechecked =
        qs::checkPiclistValues(checked, "checked.piclist", [&](const std::string& m) { misfits.push_back(m); });
    FUZZ_CHECK(misfits.empty() && rechecked == checked, "a checked list checks clean:\n" + checked);

    qs::Piclist harvested;
    harvested.harvestText("MAT", text);
    harvested.out(std::nullopt);
    return 0;
}
