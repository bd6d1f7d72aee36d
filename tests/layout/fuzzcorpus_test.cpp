// Replays the fuzz corpora of the layout readers (tests/fuzz/corpus/xdv and
// layouttext) in the ordinary test run: each file reads or fails with the
// reader's error, never crashes.
#include "layout/adjlist.h"
#include "layout/marginnotes.h"
#include "layout/parlocs.h"
#include "layout/xdv/getfiles.h"
#include "layout/xdv/xdv.h"
#include "services/files/fileio.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace qs;

namespace {
const fs::path kCorpus = fs::path(QS_SOURCEDIR) / "tests/fuzz/corpus";
}

TEST(FuzzCorpus, XdvReaders)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator(kCorpus / "xdv")) {
        const std::string bytes = readFileBytes(e.path());
        try {
            XdvPositionedReader r(bytes, e.path().string());
            r.parse([](const XdvCommand&) {});
        } catch (const XdvError&) {
        }
        procxdv(e.path());
        ++n;
    }
    EXPECT_GE(n, 3);
}

TEST(FuzzCorpus, LayoutTextReaders)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator(kCorpus / "layouttext")) {
        Paragraphs p;
        p.readParlocs(e.path(), true);
        MarginNotes m(e.path());
        m.processpages();
        AdjList a;
        try {
            a.readAdjlist(e.path());
        } catch (const std::exception&) {
        }
        ++n;
    }
    EXPECT_GE(n, 3);
}
