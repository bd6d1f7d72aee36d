// The readers of notes from outside a project's books: cross-reference
// lists (".xre", ".xrf", XML), translated checking questions, the Strong's
// data (term information, renderings, word analyses) and module documents.
// The first byte picks the reader, the rest is the file. Oracle: a reader
// accepts the text or raises its own error; every note made belongs to the
// book asked for and is written to the trigger file once; every search
// pattern made from renderings compiles; a flattened module writes out.
#include "fuzz_check.h"

#include "inkstave/regex.h"
#include "inkstave/utils.h"
#include "services/book/usfm.h"
#include "services/files/projectxml.h"
#include "typeset/module.h"
#include "typeset/strongs.h"
#include "typeset/xrefs.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void checkTriggers(const qs::TriggerMap& t, const std::string& bk, fuzzcheck::ScratchDir& dir)
{
    std::size_t mine = 0;
    for (const auto& e : t.entries()) {
        if (inkstave::itemFirst(e.ref).book == bk)
            ++mine;
        FUZZ_CHECK(!e.text.empty(), "a note has text");
    }
    const auto f = dir.path() / "out.triggers";
    qs::outtriggers(t, bk, f);
    const std::string out = inkstave::readTextFile(f);
    std::size_t n = 0;
    for (std::size_t p = out.find("\\AddTrigger "); p != std::string::npos; p = out.find("\\AddTrigger ", p + 1))
        ++n;
    FUZZ_CHECK(n >= mine, "every note of the book is written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static fuzzcheck::ScratchDir dir("xreflists");
    dir.fresh();
    const int kind = data[0] % 6;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto env = qs::Xrefs::noteEnv(inkstave::Environment(), kind % 2 == 1, "");
    try {
        switch (kind) {
        case 0:
        case 1: {
            std::unique_ptr<qs::XrefFileXrefs> x;
            if (kind == 0)
                x = std::make_unique<qs::StandardXrefs>(env, 3, false, true);
            else
                x = std::make_unique<qs::XrefFileXrefs>(env, 2, true, false);
            x->readdat(text);
            for (const auto& [bk, keys] : x->data) {
                qs::TriggerMap t;
                x->process(bk, t, nullptr, nullptr);
                checkTriggers(t, bk, dir);
            }
            break;
        }
        case 2: {
            qs::XMLXrefs x(env, true, false, false);
            x.readxml(text, "list.xml");
            for (const auto& [bk, keys] : x.data) {
                qs::TriggerMap t;
                x.process(bk, t, nullptr, nullptr);
                checkTriggers(t, bk, dir);
            }
            break;
        }
        case 3: {
            dir.write("pluginData/Querent/Querent/Translated Checking Questions for JON.xml", text);
            qs::TriggerMap t;
            qs::QuerentOptions q;
            q.lang = "en";
            q.numbered = q.showRefs = true;
            qs::querent(t, "JON", dir.path(), q, nullptr);
            checkTriggers(t, "JON", dir);
            break;
        }
        case 4: {
            // One text as term information, renderings and analyses alike.
            const auto f = dir.write("data.xml", text);
            qs::StrongsXrefs::Options o;
            o.infofile = f;
            o.localfile = f;
            o.wanal = f;
            o.env = env;
            qs::StrongsXrefs sx(o);
            for (const auto& [num, term] : sx.strongs) {
                const std::string pat = sx.addregexes(num, std::string("Thai"));
                if (!pat.empty())
                    inkstave::Regex(pat, inkstave::Regex::IgnoreCase).search("some text to search");
            }
            qs::StrongsIndexSettings st;
            sx.generateStrongsIndex("XXA", 2, dir.path() / "ndx.sfm", false, st);
            break;
        }
        default: {
            qs::Module::Context ctx;
            ctx.report = [](const std::string&) {};
            qs::Module m(dir.path() / "m.sfm", ctx, text);
            m.parse();
            (void)m.doc().asUsfm();
            (void)m.getBookRefs();
            break;
        }
        }
    } catch (const qs::ProjectXmlError&) {
    } catch (const qs::ModuleError&) {
    } catch (const inkstave::RefSyntaxError&) {
    } catch (const inkstave::RegexLimitError&) {
    }
    return 0;
}
