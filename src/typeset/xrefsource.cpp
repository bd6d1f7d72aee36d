// The job's cross-reference source: which list a configuration names, and
// which reader reads it.
#include "core/projectsettings.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "inkstave/versification.h"
#include "services/book/usfm.h"
#include "typeset/strongs.h"
#include "typeset/xrefs.h"

namespace fs = std::filesystem;

namespace qs {

// Works on a copy of base with only these fields overridden, so the project's own environment
// keeps its separators. With rtl, the Arabic semicolon U+061B replaces ";". The zero-width spaces
// let a line break after a chapter or verse separator without showing a gap, while U+00A0 keeps a
// book name on the line of its chapter number.
std::shared_ptr<inkstave::Environment> Xrefs::noteEnv(const inkstave::Environment& base, bool rtl,
                                                      const std::string& verseident)
{
    inkstave::EnvOverrides o;
    o.booksep = rtl ? "\u061B " : "; ";
    o.chapsep = rtl ? "\u061B\u200B" : ";\u200B";
    o.versesep = ",\u200B";
    o.bookspace = "\u00A0";
    o.verseid = verseident.empty() ? std::string("v") : verseident;
    return base.copy(o);
}

Xrefs::Xrefs(Options opts) : opts_(std::move(opts))
{
    // With an error code, is_regular_file reports a path it can't examine as false instead of
    // throwing, so such a list counts as absent.
    std::error_code ec;
    auto env = opts_.env ? opts_.env : std::make_shared<inkstave::Environment>();
    const fs::path listdir = opts_.datadir / "xrefs";
    if (inkstave::startsWith(opts_.source, "strongs")) {
        if (opts_.strongs) {
            // Borrowed, not owned: the caller's object must outlive this one, and it keeps the
            // settings it was built with.
            reader_ = opts_.strongs;
        } else {
            StrongsXrefs::Options so;
            so.xmlfile = listdir / "strongs.xml";
            so.infofile = listdir / "strongs_info.xml";
            so.filter = opts_.filter;
            so.localfile = opts_.localFile;
            so.env = env;
            so.shownums = opts_.shownums;
            so.rtl = opts_.rtl;
            so.shortrefs = opts_.shortrefs;
            so.cacheDir = opts_.cacheDir;
            if (fs::is_regular_file(so.xmlfile, ec)) {
                file_ = so.xmlfile;
                own_ = std::make_unique<StrongsXrefs>(so);
                reader_ = own_.get();
            }
        }
    } else {
        // A custom file takes precedence over the source name. Extensions are appended, not
        // substituted: source "a.b" tries "a.b", then "a.b.xre", "a.b.xml" and "a.b.xrf", and the
        // first regular file wins.
        fs::path f = opts_.customFile ? *opts_.customFile : listdir / opts_.source;
        if (!opts_.source.empty() || opts_.customFile) {
            if (fs::is_regular_file(f, ec))
                file_ = f;
            else
                for (const char* ext : {".xre", ".xml", ".xrf"})
                    if (fs::is_regular_file(fs::path(f.string() + ext), ec)) {
                        file_ = fs::path(f.string() + ext);
                        break;
                    }
        }
        if (file_) {
            const std::string ext = inkstave::asciiLower(file_->extension().string());
            if (ext == ".xre" || ext == ".xrf") {
                std::unique_ptr<XrefFileXrefs> r;
                if (ext == ".xre")
                    r = std::make_unique<StandardXrefs>(env, opts_.listsize, opts_.rtl, opts_.shortrefs);
                else
                    r = std::make_unique<XrefFileXrefs>(env, opts_.listsize, opts_.rtl, opts_.shortrefs);
                r->readFile(*file_, opts_.cacheDir);
                own_ = std::move(r);
            } else if (ext == ".xml") {
                auto r = std::make_unique<XMLXrefs>(env, opts_.shownums, opts_.rtl, opts_.shortrefs);
                r->readFile(*file_, opts_.cacheDir);
                own_ = std::move(r);
            }
            // Stays null for a file with another extension, although file_ is set; process then
            // adds nothing.
            reader_ = own_.get();
        }
    }
    // A borrowed reader is left alone, since setting its filter would also change it for its
    // owner.
    if (reader_ && reader_ == own_.get())
        reader_->filter = opts_.filter;
    // The project's own versification, when it is not "eng".
    if (opts_.settings && opts_.settings->versification) {
        // vrs_ stays null for "eng" in any letter case ("ENG.vrs" has the stem "eng") or a missing
        // file, and revrsf then returns references unchanged.
        const fs::path vf = opts_.prjdir / *opts_.settings->versification;
        if (inkstave::asciiLower(vf.stem().string()) != "eng" && fs::is_regular_file(vf, ec))
            vrs_ = inkstave::cached_versification(vf.string());
    }
}

Xrefs::~Xrefs() = default;

void Xrefs::process(const std::string& bk, TriggerMap& triggers, Usfm* doc)
{
    // Returns before doc is touched, so without a reader the book is left as it was.
    if (!reader_)
        return;
    if (doc)
        doc->addorncv();
    reader_->process(bk, triggers, doc, vrs_);
}

} // namespace qs
