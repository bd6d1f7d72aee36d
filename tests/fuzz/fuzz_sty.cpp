// The style-sheet readers (".sty" files of a project and the program's own
// override sheets): any text reads. Oracles: the plain records, written
// again, read back to the same records; the chain of sheets a grammar is made
// from takes the text; the style editor types every value it reads (lengths,
// colours, lists) without a crash, refusing only a sheet that is not UTF-8,
// and writes its difference file; the sheet checked for TeX checks clean
// when checked again.
#include "fuzz_check.h"

#include "../services/fakeview.h"
#include "inkstave/text.h"
#include "services/styles/styleditor.h"
#include "services/styles/stylesheet.h"
#include "services/styles/stylevalues.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::string shown(const qs::StySheet& sheet)
{
    std::string s;
    for (const auto& [name, rec] : sheet) {
        s += "[" + name + "]";
        for (const auto& [k, v] : rec)
            s += " " + k + "=" + v + ";";
        s += "\n";
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool categories : {false, true}) {
        const qs::StySheet sheet = qs::simple_parse(text, categories);
        std::ostringstream out;
        qs::out_sty(sheet, out);
        const qs::StySheet back = qs::simple_parse(out.str(), categories);
        FUZZ_CHECK(shown(back) == shown(sheet),
                   "written records read back as written:\n" + shown(sheet) + "---\n" + shown(back));
    }

    const qs::CheckedSheet checked = qs::checkStyleSheet(text, "fuzz.sty");
    const qs::CheckedSheet again = qs::checkStyleSheet(checked.text, "checked.sty");
    FUZZ_CHECK(again.problems.empty() && !again.changed && again.text == checked.text,
               "a checked sheet checks clean:\n" + checked.text);

    qs::Sheets sheets;
    sheets.appendText(text);
    sheets.cleanup();
    for (const auto& [name, rec] : sheets.records)
        sheets.mrktype(name);

    qs::testing::FakeView view;
    view.values["s_fontsize"] = "12";
    view.values["s_linespacing"] = "14";
    qs::StyleEditor se(&view);
    try {
        se.loadText(text);
    } catch (const std::runtime_error& e) {
        // The editor refuses a sheet that is not UTF-8, naming the line.
        FUZZ_CHECK(!inkstave::isValidUtf8(text), std::string("only a sheet that is not UTF-8 is refused: ") + e.what());
        return 0;
    }
    for (const auto& m : se.allStyles())
        for (const auto& k : se.allValueKeys(m))
            se.getval(m, k);
    std::ostringstream dif;
    se.output_diffile(dif);
    return 0;
}
