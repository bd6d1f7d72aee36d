// Loads the program's Strong's data (the Strong's list, the term information
// and a project's renderings of every term) and marks Strong's numbers in
// the 66 books of the shared scripture, as the print job does. The renderings
// are the terms' English glosses (made into a renderings file first, with
// --write FILE). bench_strongs.sh runs it as a whole process.
// Target: under 3 s for the load and the 66 books together.
#include "services/book/usfm.h"
#include "services/files/projectxml.h"
#include "typeset/strongs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const fs::path xrefs = fs::path(QS_DATADIR) / "xrefs";
    if (argc == 3 && std::string(argv[1]) == "--write") {
        auto info = qs::parseXmlFile(xrefs / "strongs_info.xml");
        std::ofstream out(argv[2]);
        out << "<TermRenderingsList>\n";
        for (const qs::XmlNode* s : info->descendants("strong"))
            for (const auto& t : s->children)
                if (t->name == "trans")
                    out << "<TermRendering Id=\"" << s->attr("btid") << "\"><Renderings>" << t->text
                        << "</Renderings></TermRendering>\n";
        out << "</TermRenderingsList>\n";
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_strongs --write RENDERINGS | bench_strongs RENDERINGS\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    qs::StrongsXrefs::Options o;
    o.xmlfile = xrefs / "strongs.xml";
    o.infofile = xrefs / "strongs_info.xml";
    o.localfile = fs::path(argv[1]);
    o.lang = "en";
    qs::StrongsXrefs sx(o);
    const auto t1 = std::chrono::steady_clock::now();

    std::vector<fs::path> books;
    for (const auto& e : fs::directory_iterator(QS_SHARED_BSB))
        if (e.path().extension() == ".usfm")
            books.push_back(e.path());
    std::sort(books.begin(), books.end());
    std::size_t marks = 0;
    for (const auto& b : books) {
        auto doc = qs::Usfm::readfile(b.string());
        if (!doc)
            continue;
        doc->addStrongs(sx, false);
        doc->getroot()->iter([&](inkstave::ParentElement& e) {
            if (e.tag == "ms")
                ++marks;
        });
    }
    const auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("load %.0f ms (%zu terms, %zu renderings files), %zu books marked in %.0f ms, %zu marks\n", ms(t0, t1),
                sx.strongs.size(), std::size_t(1), books.size(), ms(t1, t2), marks);
    return 0;
}
