/*
 * Connects a print job to the data the view holds. installJobSources sets the hooks for flattening
 * modules, interlinear text and Strong's data, while writeBookNotes collects a book's cross
 * references and study questions in one TriggerMap and writes it beside the book's copy. The cross
 * reference source is built on the first call of createXrefTriggers and shared by the books after
 * it. registerStrongs gives ViewModel the functions that build Strong's data and write its index.
 */
#include "typeset/detail/jobsources.h"

#include "core/projectsettings.h"
#include "core/view.h"
#include "inkstave/books.h"
#include "inkstave/text.h"
#include "services/book/usfm.h"
#include "services/files/paths.h"
#include "services/files/projectxml.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/utils.h"
#include "typeset/interlinear.h"
#include "typeset/module.h"
#include "typeset/strongs.h"
#include "typeset/texmodel.h"
#include "typeset/xrefs.h"

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto log = &logging::named<"notes">;

bool on(const ViewModel& v, const char* wid)
{
    return strToBool(v.get(wid));
}

// Gives null without a project. Local files are recognised by the two names tested here and others
// are passed over; a file that is not there leaves its option unset.
std::shared_ptr<StrongsData> makeViewStrongs(ViewModel& view)
{
    if (!view.project())
        return nullptr;
    const fs::path prjdir = view.project()->path;
    const auto local = view.strongsLocalFiles();
    StrongsXrefs::Options o;
    const fs::path dir = pycodedir() / "xrefs";
    o.xmlfile = dir / "strongs.xml";
    o.infofile = dir / "strongs_info.xml";
    for (const auto& f : local) {
        if (f.filename() == "TermRenderings.xml")
            o.localfile = f;
        else if (f.filename() == "WordAnalyses.xml")
            o.wanal = f;
    }
    if (auto env = view.getRefEnv())
        o.env = Xrefs::noteEnv(*env, view.getText("fcb_textDirection") == "rtl", view.getvar("verseident"));
    o.shownums = on(view, "c_strongsShowNums");
    o.rtl = view.getText("fcb_textDirection") == "rtl";
    o.shortrefs = on(view, "c_xoVerseOnly");
    o.lang = view.getText("fcb_strongsMajorLg");
    return std::make_shared<StrongsXrefs>(o);
}

} // namespace

StrongsIndexSettings strongsIndexSettings(ViewModel& view)
{
    StrongsIndexSettings st;
    // Tells a control without a value from one that is off: c_strongsHeb counts as true when
    // absent, but as false once it is set to false.
    auto flag = [&](const char* wid, bool dflt) {
        const Value v = view.get(wid);
        return v.absent() ? dflt : strToBool(v);
    };
    st.srcLang = flag("c_strongsSrcLg", false);
    st.translit = flag("c_strongsTranslit", false);
    st.renderings = flag("c_strongsRenderings", true);
    st.defn = flag("c_strongsDefn", false);
    st.notes = flag("c_strongsNotes", false);
    st.keyVref = flag("c_strongsKeyVref", false);
    st.hebrew = flag("c_strongsHeb", true);
    st.greek = flag("c_strongsGrk", true);
    st.index = flag("c_strongsNdx", true);
    st.noComments = flag("c_strongsNoComments", false);
    st.wildcards = view.getText("fcb_strongswildcards");
    st.majorLang = view.getText("fcb_strongsMajorLg");
    st.title = view.getvar("index_book_title", "", std::string("strongs"));
    st.hebrewTitle = view.getvar("hebrew_section_title", "Hebrew", std::string("strongs"));
    st.greekTitle = view.getvar("greek_section_title", "Greek", std::string("strongs"));
    st.reverseTitle = view.getvar("reverse_index_title", "Index", std::string("strongs"));
    const std::string fb = view.getText("fcb_strongsFallbackProj");
    // The project's name must pass isSafeId before it is looked up. If its renderings file does
    // not exist, fallbackRenderings stays unset.
    if (!fb.empty() && fb != "None" && view.prjTree && isSafeId(fb))
        if (auto p = view.prjTree->findProject(fb)) {
            std::error_code ec;
            if (fs::is_regular_file(p->path / "TermRenderings.xml", ec))
                st.fallbackRenderings = p->path / "TermRenderings.xml";
        }
    st.settings = view._getVxSettings();
    return st;
}

// The functions are set on the class and not on one view, so a single call serves all views. The
// index writer does nothing for Strong's data of a class other than StrongsXrefs.
void registerStrongs()
{
    ViewModel::StrongsMaker m;
    m.make = makeViewStrongs;
    m.writeIndex = [](ViewModel& view, StrongsData& data, const std::string& bkid, int cols, const fs::path& out,
                      bool onlylocal) {
        if (auto* sx = dynamic_cast<StrongsXrefs*>(&data))
            sx->generateStrongsIndex(bkid, cols, out, onlylocal, strongsIndexSettings(view));
    };
    ViewModel::setStrongsMaker(std::move(m));
}

// The options are read when xrefs is first made. Later books reuse that object, so a changed
// filter, source or prjdir has no effect while it is kept. The returned map is the caller's own.
TriggerMap& TexModel::createXrefTriggers(const std::string& bk, const fs::path& prjdir, TriggerMap& triggers)
{
    // Null when the view is not a ViewModel; the filters "pub" and "prj", the reference
    // environment and the book's text are then left out.
    ViewModel* vm = dynamic_cast<ViewModel*>(&view_);
    if (!xrefs) {
        Xrefs::Options o;
        const std::string fsel = text("notes/xrfilterbooks");
        if (fsel == "pub" && vm) {
            for (const auto& t : inkstave::splitWs(vm->getText("ecb_booklist")))
                o.filter.insert(t);
        } else if (fsel == "prj" && vm) {
            for (const auto& [b, p] : vm->getAllBooks())
                o.filter.insert(b);
        } else if (fsel == "ot" || fsel == "nt") {
            const auto& all = inkstave::allbooks();
            bool inside = false;
            // The start is tested before the insert and the end after it, so both end books belong
            // to the filter: GEN to MAL, or MAT to REV.
            for (const auto& b : all) {
                if (b == (fsel == "ot" ? "GEN" : "MAT"))
                    inside = true;
                if (inside)
                    o.filter.insert(b);
                if (b == (fsel == "ot" ? "MAL" : "REV"))
                    break;
            }
        }
        std::string source = text("notes/xrlistsource");
        std::error_code ec;
        if (source == "strongs_proj" && fs::is_regular_file(prjdir / "TermRenderings.xml", ec))
            o.localFile = prjdir / "TermRenderings.xml";
        // A final digit is the list size, and the character before it is cut off with it: "name_3"
        // gives listsize 3 and source "name". The length test keeps the subtraction from wrapping
        // below zero.
        if (!source.empty() && source.back() >= '0' && source.back() <= '9' && source.size() >= 2) {
            o.listsize = source.back() - '0';
            source = source.substr(0, source.size() - 2);
        }
        o.source = source;
        if (text("notes/xrlistsource") == "custom" && !text("project/selectxrfile").empty()) {
            fs::path cf = text("project/selectxrfile");
            o.customFile = cf.is_relative() ? setup_.printdir / cf : cf;
        }
        o.shownums = asBool("strongsndx/shownums");
        o.shortrefs = asBool("notes/xrverseonly");
        o.prjdir = prjdir;
        o.datadir = setup_.datadir;
        o.rtl = text("document/ifrtl") == "true";
        if (vm) {
            o.settings = vm->_getVxSettings();
            if (auto env = vm->getRefEnv())
                o.env = Xrefs::noteEnv(*env, o.rtl, vm->getvar("verseident"));
            // Uses Strong's data the view already has and does not load it here. The pointer does
            // not own the object, so the view must keep it for as long as xrefs uses it.
            if (inkstave::startsWith(source, "strongs") && vm->strongs)
                o.strongs = dynamic_cast<StrongsXrefs*>(vm->strongs.get());
        }
        xrefs = std::make_shared<Xrefs>(std::move(o));
    }
    Usfm* doc = vm ? vm->get_usfm(bk, true) : nullptr;
    xrefs->process(bk, triggers, doc);
    return triggers;
}

// The setting holds text, and "%" is its value for on; a missing setting or another text such as
// "true" counts as off.
bool xrefListOn(const TexModel& model)
{
    return model.has("notes/ifxrexternalist") && model.text("notes/ifxrexternalist") == "%";
}

// The hooks hold model and view by reference, so both must stay in place for as long as a hook can
// be called.
void installJobSources(TexModel& model, ViewModel& view)
{
    model.convhooks.flattenModule = [&model, &view](const fs::path& file, const std::optional<std::string>& text) {
        Module::Context ctx;
        ctx.books = view.get_usfms();
        if (ctx.books)
            ctx.grammar = ctx.books->grammar;
        ctx.settings = view._getVxSettings();
        ctx.refenv = view.getRefEnv();
        ctx.setting = [&model](const std::string& key) -> std::optional<std::string> {
            if (!model.has(key))
                return std::nullopt;
            return model.text(key);
        };
        ctx.report = [&view](const std::string& m) { view.doError(m); };
        const auto it = model.changes.find("module");
        const ChangeList* rules = it != model.changes.end() ? &it->second : nullptr;
        Module mod(file, ctx, text, rules, [&model](const std::string& m) { model.changeError(m); });
        auto problems = mod.problems();
        // A book of extra material (the maps book) is read as the books are:
        // a marker the style sheets do not know, such as the macros' own
        // picture marker \zfiga, is kept as it is without a word.
        if (text)
            std::erase_if(problems, [](const std::string& p) { return inkstave::startsWith(p, "Unknown tag"); });
        // Problems are shown but do not stop the work: the module is still parsed and handed over.
        if (!problems.empty())
            view.doError(_("Parsing errors: "), inkstave::join(problems, "\n"));
        mod.parse();
        return mod.release();
    };
    if (model.asBool("project/interlinear")) {
        model.interlinear = std::make_shared<Interlinear>(model.text("project/interlang"), view.project()->path);
        model.convhooks.interlinear = [&model](const std::string& bk, Usfm& doc, bool keepPunct) {
            model.interlinear->convertBk(bk, doc, "rb", keepPunct);
            // The failures are moved out and the list is then cleared, so the next book does not
            // report them again. A moved-from vector has no guaranteed content, hence the explicit
            // clear.
            std::vector<std::string> fails = std::move(model.interlinear->fails);
            model.interlinear->fails.clear();
            return fails;
        };
    }
    if (model.asBool("strongsndx/showintext") && xrefListOn(model) &&
        inkstave::startsWith(model.text("notes/xrlistsource"), "strongs")) {
        // If the data cannot be read, the fault is shown, the hook is left unassigned and the job
        // goes on.
        try {
            model.convhooks.strongs = view.getStrongs();
        } catch (const std::exception& e) {
            view.doError(_("The Strong's data could not be read"), std::string(e.what()));
        }
    }
}

// A copy named "x.usfm" gets its notes in "x.usfm.triggers". When there are none, a file left by
// an earlier run is removed, so old notes do not stay beside the new copy.
void writeBookNotes(TexModel& model, ViewModel& view, const std::string& bk, const fs::path& copy)
{
    TriggerMap triggers;
    const fs::path prjdir = view.project() ? view.project()->path : fs::path();
    try {
        if (xrefListOn(model))
            model.createXrefTriggers(bk, prjdir, triggers);
        if (model.asBool("studynotes/qrninclquestions")) {
            QuerentOptions q;
            q.lang = model.has("studynotes/qrnlangtag") && !model.text("studynotes/qrnlangtag").empty()
                         ? model.text("studynotes/qrnlangtag")
                         : std::string("en-US");
            q.rtl = model.text("document/ifrtl") == "true";
            q.overview = model.asBool("studynotes/qrnoverview");
            // Questions are numbered when the setting is absent; it takes an explicit value to
            // turn that off.
            q.numbered = !model.has("studynotes/qrnnumbered") || model.asBool("studynotes/qrnnumbered");
            q.showRefs = model.asBool("studynotes/qrnshowrefs");
            querent(triggers, bk, prjdir, q, view.get_usfm(bk, true));
        }
    } catch (const std::exception& e) {
        view.doError(_("The notes of ") + bk + _(" could not be made"), std::string(e.what()));
        // Also drops what was gathered before the failure, so a book does not get half its notes;
        // the empty map then leads to the removal below.
        triggers = TriggerMap();
    }
    const fs::path tfile = copy.string() + ".triggers";
    std::error_code ec;
    if (triggers.empty()) {
        fs::remove(tfile, ec);
        return;
    }
    QS_LOG(log(), logging::DEBUG) << triggers.size() << " note places for " << bk;
    outtriggers(triggers, bk, tfile);
}

} // namespace qs
