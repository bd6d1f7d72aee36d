// Feeds arbitrary text to the readers of the files the macros write between
// passes: ".parlocs", ".marginnotes" (with placement) and ".adj".
#include "layout/adjlist.h"
#include "layout/marginnotes.h"
#include "layout/parlocs.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Writes the input to one scratch file, which the three readers then parse in turn; there is no
// check on results, so only a crash or an escaping exception counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto f = std::filesystem::temp_directory_path() / ("qs_fuzz_layout_" + std::to_string(getpid()));
    // The temporary stream closes at the end of this statement, so the bytes are on file before a
    // reader opens it.
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    for (bool rtl : {false, true}) {
        qs::Paragraphs p;
        p.readParlocs(f, rtl);
        // Runs past the index on purpose: three entries ask for pages 0 to 4.
        for (int pg = 0; pg <= static_cast<int>(p.pindex.size()) + 1; ++pg) {
            p.findPos(pg, 100, 100);
            p.getParas(pg, true);
            p.getParasByColumnOrParref(pg, nullptr, 1);
        }
    }
    {
        qs::MarginNotes m(f);
        m.processpages();
    }
    // Only this reader may refuse its input by throwing.
    try {
        qs::AdjList a;
        a.readAdjlist(f);
    } catch (const std::exception&) {
    }
    std::filesystem::remove(f);
    return 0;
}
