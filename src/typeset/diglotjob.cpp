// The diglot branch of the print job: the secondary texts' views and TeX
// models, their conversions, the merge of every scripture book into one
// book of side-by-side column blocks, and the hand-over to the shared part
// of the job.
#include "typeset/runjob.h"

#include "core/options.h"
#include "core/projectsettings.h"
#include "core/view.h"
#include "inkstave/reference.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/runner.h"
#include "services/fonts/fontcheck.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/styles/styleditor.h"
#include "services/styles/stylevalues.h"
#include "services/utils.h"
#include "typeset/merge/usfmerge.h"
#include "typeset/polyglot.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace qs {

namespace fs = std::filesystem;

namespace {

// The keys every secondary model takes over from the main model.
const char* const kDigSecSettings[] = {"paper/pagesize",
                                       "paper/height",
                                       "paper/width",
                                       "paper/margins",
                                       "paper/topmarginfactor",
                                       "paper/bottommarginfactor",
                                       "paper/headerposition",
                                       "paper/footerposition",
                                       "paper/ruleposition",
                                       "document/ch1pagebreak",
                                       "document/bookintro",
                                       "document/introoutline",
                                       "document/parallelrefs",
                                       "document/elipsizemptyvs",
                                       "notes/iffootnoterule",
                                       "notes/xrlocation",
                                       "notes/fneachnewline",
                                       "notes/xreachnewline",
                                       "document/filterglossary",
                                       "document/chapfrom",
                                       "document/chapto",
                                       "document/ifcolorfonts",
                                       "document/ifshow1chbooknum"};

// The main view's model-only ids and the secondary view's widget each takes.
const std::pair<const char*, const char*> kDiglotPrinter[] = {{"_diglotcustomsty", "c_useCustomSty"},
                                                              {"_diglotmodsty", "c_useModsSty"},
                                                              {"_diglotincludefn", "c_includeFootnotes"},
                                                              {"_diglotincludexr", "c_includeXrefs"}};

// The merged book's name: "-diglot" before the first ".".
std::string mergedName(const std::string& copy)
{
    // Only the first dot counts, so "JON.a.SFM" becomes "JON-diglot.a.SFM". A name without a dot
    // gets the suffix at its end.
    const auto dot = copy.find('.');
    return dot == std::string::npos ? copy + "-diglot" : copy.substr(0, dot) + "-diglot" + copy.substr(dot);
}

// Writes the text's options into an in-memory section named like the one in the configuration
// file, so that PolyglotConfig::readConfig does the interpreting. The code is filled in from the
// text itself when the options do not give one.
PolyglotConfig recordOf(const DiglotText& d)
{
    IniFile ini;
    const std::string section = "diglot_" + d.code;
    ini.addSection(section);
    for (const auto& [k, v] : d.options)
        ini.set(section, k, v);
    PolyglotConfig rec;
    rec.readConfig(ini, section);
    if (rec.code().empty())
        rec.set("code", Value(d.code));
    return rec;
}

// No references gives the empty alternative of ChapRange, which stands for the whole book.
// Otherwise every reference string is parsed into one common list.
ChapRange rangeOf(const RunJob::Job& job)
{
    if (job.refs.empty())
        return {};
    inkstave::RefList rl;
    for (const auto& r : job.refs)
        rl.parse(r);
    return rl;
}

} // namespace

// (merge mode, synchronisation) from the setting's text.
std::pair<std::string, std::string> RunJob::mergeModeOf(const std::string& setting)
{
    // An empty or plain truth value stands for "doc". The first dash splits the rest: "doc-verse"
    // gives mode "doc" and synchronisation "verse", while "doc" and "doc-" both give "normal".
    std::string mode = setting;
    if (mode.empty() || mode == "True" || mode == "False")
        mode = "doc";
    std::string sync = "normal";
    if (const auto dash = mode.find('-'); dash != std::string::npos) {
        sync = mode.substr(dash + 1);
        mode = mode.substr(0, dash);
        if (sync.empty())
            sync = "normal";
    }
    return {mode, sync};
}

bool RunJob::isDiglotJob() const
{
    // The switch alone is not enough: there must also be a secondary text, either a polyglot entry
    // other than "L", which is the main text, or a view that is already open.
    if (!strToBool(printer.get("c_diglot")))
        return false;
    for (const auto& [code, d] : printer.polyglots)
        if (code != "L")
            return true;
    return !printer.diglotViews.empty();
}

// Fills sides_ with one entry per secondary text, each with its view, its settings record and its
// own TeX model; digdojob works from that list. False means the job has been ended here and the
// caller must not go on. A secondary text that cannot be opened is only reported and left out, and
// the result can still be true.
bool RunJob::prepareDiglot(std::vector<Job>& jobs, TexModel& model)
{
    sides_.clear();
    std::vector<std::string> codes;
    for (const auto& [code, d] : printer.polyglots)
        if (code != "L")
            codes.push_back(code);
    // Views without a polyglot entry come after the listed codes, each code once. This order
    // becomes the order of sides_, and so the order in which the texts are converted and handed to
    // the merge.
    for (const auto& [code, v] : printer.diglotViews)
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    std::string captions;
    for (const auto& code : codes) {
        // A column code names control sequences of the TeX file: letters
        // only (the section name comes from the configuration file).
        if (code.empty() || !std::all_of(code.begin(), code.end(),
                                         [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); })) {
            fail(fillTemplate(_("The diglot column code {} is not made of letters (section diglot_{} of the "
                                "configuration)"),
                              {quoteShort(code), code}));
            return false;
        }
        // An open view is reused before a new one is created. When creation throws, the reason
        // goes to the log and view stays null, so the check below reports the text as not opened.
        ViewModel* view = nullptr;
        if (auto it = printer.diglotViews.find(code); it != printer.diglotViews.end())
            view = it->second.get();
        if (!view) {
            try {
                view = printer.createDiglotView(code);
            } catch (const std::exception& e) {
                QS_LOG(logging::getLogger("job"), logging::WARNING) << e.what();
            }
        }
        if (!view || !view->project()) {
            printer.doError(_("The secondary text could not be opened: ") + code);
            continue;
        }
        // A reason to hold the secondary text back ends the whole job, not just this column.
        // Archive jobs skip the question.
        if (!inArchive)
            if (auto held = heldBackReason(*view)) {
                fail(*held);
                return false;
            }
        view->loadHyphenation();
        Side side;
        side.code = code;
        side.view = view;
        if (auto it = printer.polyglots.find(code); it != printer.polyglots.end())
            side.record = recordOf(it->second);
        if (side.record.captions())
            captions += code;
        TexSetup setup;
        setup.prjid = view->prjid();
        setup.cfgid = view->cfgid();
        setup.prjdir = view->project()->path;
        setup.shareddir = setup.prjdir / "shared" / "quireset";
        setup.cfgdir = view->configPath();
        setup.printdir = tmpdir; // paths relative to the main print folder
        setup.macrosdir = macrosdir;
        setup.datadir = pycodedir();
        setup.gitversion = model.setup().gitversion;
        // The variables are read from the view when the function is called, not copied now. The
        // view is captured as a pointer and has to outlive the model.
        setup.vars = [view] {
            std::vector<std::pair<std::string, std::string>> vars;
            for (const auto& name : view->allvars())
                vars.emplace_back(name, view->getvar(name));
            return vars;
        };
        // The model lives on the heap, so its address stays the same when side is moved into
        // sides_ below. The localChanges hook captures that address, and digdojob later puts it in
        // model.diglots.
        side.model = std::make_unique<TexModel>(*view, setup, inArchive);
        TexModel& sm = *side.model;
        side.record.updateTM(sm);
        sm.refreshLineSpacing(); // the side's own line spacing and font size
        // When the view has no list, the hook stays null and the conversion reads the list file
        // that the job wrote for the project.
        if (view->hyphenation)
            sm.convhooks.hyphenation = view->hyphenation.get();
        sm.convhooks.adjlist = [view](const std::string& bk) -> const AdjListRows* { return view->get_adjlist(bk); };
        sm.diglotSuffix = code;
        sm.convhooks.localChanges = [&sm, view](const std::string& bk, const ChapRange* range) {
            return &sm.jobLocalChanges(view, bk, range);
        };
        const auto reasons = sm.prePrintChecks();
        if (!reasons.empty()) {
            fail(inkstave::join(reasons, ", ") + " in diglot secondary");
            return false;
        }
        // Only books the secondary project has; book jobs (modules) go.
        std::set<std::string> have;
        for (const auto& [bk, path] : view->getAllBooks())
            have.insert(bk);
        std::vector<std::string> dropped;
        std::vector<Job> kept;
        for (const auto& j : jobs) {
            if (!have.count(j.book))
                dropped.push_back(j.book);
            else
                kept.push_back(j);
        }
        // One missing book refuses the whole job, even when other books are available.
        if (!dropped.empty()) {
            std::sort(dropped.begin(), dropped.end());
            if (!strToBool(printer.get("c_quickRun")))
                printer.doError(_("These books are not available in the secondary diglot project"),
                                inkstave::join(dropped, " "));
            // This branch ends the job itself instead of through fail: it signals the end, clears
            // busy and releases the lock. The quick run setting only silences the error report
            // above; the refusal is recorded either way.
            printer.finished(false);
            busy = false;
            unlockme();
            refused = true;
            refusals.push_back(_("These books are not available in the secondary diglot project"));
            return false;
        }
        jobs = std::move(kept);
        sides_.push_back(std::move(side));
    }
    // The codes are run together without a separator: sides B and R that both carry captions give
    // "BR".
    model["diglotcaptions_"] = Value(captions);
    return true;
}

// Converts each book for the main text and every side, merges the copies where that applies, and
// hands the printed names to sharedjob. Returns the paths of the files made along the way and
// those sharedjob adds. An empty result means the job has failed, and fail has already been
// called. prepareDiglot must have filled sides_ before.
std::vector<std::string> RunJob::digdojob(const std::vector<Job>& jobs, TexModel& model)
{
    std::vector<std::string> out;
    // These would otherwise carry over entries from an earlier run of the same model; diglots
    // holds plain pointers to side models.
    model.changes.clear();
    model.usedfiles.clear();
    model.diglots.clear();
    std::vector<std::string> refBooks;
    for (const auto& j : jobs)
        refBooks.push_back(j.book);
    // Style sheets by column key, with "L" for the main text. The merge request of a book later
    // picks out the keys of the texts that take part in it.
    std::map<std::string, std::vector<fs::path>> sheets;
    sheets["L"] = printer.getStyleSheets();
    std::vector<std::string> keys{"L"};
    for (Side& side : sides_) {
        TexModel& sm = *side.model;
        takeScriptOfBooks(sm, *side.view, jobs);
        // The ids name all the books asked for, while the list of files starts empty and grows
        // only as copies are really made.
        sm.setList("project/bookids", refBooks);
        sm.setList("project/books", {});
        sm["document/ifdiglot"] = Value("%");
        sm["footer/ftrcenter"] = Value("-empty-");
        sm["footer/ifftrtitlepagenum"] = Value("%");
        sm["fancy/pageborder"] = Value("%");
        sm["document/diffcolayout"] = Value(false);
        sm["snippets/diglot"] = Value(false);
        // This comes after the side's own record was applied, so the main model's value wins for
        // these keys. A key the main model lacks leaves the side's value as it is.
        for (const char* k : kDigSecSettings)
            if (model.has(k))
                sm[k] = model.at(k);
        // The secondary sheet's differences from the main sheet.
        const std::string styname = "diglot_" + side.code + ".sty";
        // The file is written even without both style editors, then empty, because the side's
        // model names it in either case.
        if (side.view->styleEditor && printer.styleEditor) {
            StyleLayer mine, theirs;
            for (const auto& [m, r] : side.view->styleEditor->asStyles())
                mine[m] = r;
            for (const auto& [m, r] : printer.styleEditor->asStyles())
                theirs[m] = r;
            std::ostringstream s;
            side.view->styleEditor->output_diffile(s, inArchive, &mine, &theirs);
            // The differences carry the side's sheets' values as the style
            // model read them: what their check left out (told with the
            // sheet's line) is left out here too.
            std::string text = s.str();
            if (!inArchive) {
                const CheckedSheet checked =
                    checkStyleSheet(text, styname, [](const std::string& f) { return fontInstalled(f); });
                for (const auto& p : checked.problems)
                    QS_LOG(logging::getLogger("job"), logging::DEBUG) << p;
                text = checked.text;
            }
            writeFileAtomic(tmpdir / styname, text);
        } else
            writeFileAtomic(tmpdir / styname, "");
        sm["project/quiresetstyfile_"] = Value(styname);
        sheets[side.code] = side.view->getStyleSheets();
        keys.push_back(side.code);
        // The path leads from the print folder to the side's configuration, written with forward
        // slashes on every platform.
        std::string rel = fs::relative(side.view->configPath(), tmpdir).generic_string();
        sm["cfgrpath_"] = Value(rel);
        // The side's introductions (one file name for every side; the
        // shared part writes each side's own as <job>_INT<code>.SFM).
        if ((sm.has("project/iffrontmatter") && sm.text("project/iffrontmatter") != "%") ||
            sm.asBool("project/sectintros"))
            if (auto f = sm.addInt(tmpdir / (texSafeName(printer.baseTeXPDFnames(refBooks).front()) + "_INTR.SFM")))
                out.push_back(f->string());
        model.diglots.emplace_back(side.code, &sm);
    }
    // Reversification into the main text's versification.
    std::optional<ReversifyTarget> reversify;
    // The target is the main project's versification file. If the setting is absent, is not a
    // plain id or names no existing file, reversify stays empty and no side is renumbered.
    if (model.asBool("texpert/reversify")) {
        const VersantoSettings* vs = printer._getVxSettings();
        std::error_code ec;
        if (vs && vs->versification && isSafeId(*vs->versification) && fs::exists(prjdir / *vs->versification, ec))
            reversify = ReversifyTarget{prjdir / *vs->versification, model.asBool("texpert/showvpvrse"),
                                        model.asBool("texpert/showvpchap")};
    }
    const auto [mode, sync] = mergeModeOf(model.text("document/diglotmergemode"));
    std::vector<std::string> converted, jobbooks;
    const auto& nonScripture = bookTables().nonScriptureBooks;
    // The pictures of books that are not scripture are anchored through the
    // diglot's picture list, each text's by its own book code ("BAK" for
    // the main text, "BAKR" for the text R); whether the print has pictures
    // is the main text's setting.
    model.diglotSuffix.clear();
    // Both the model's switch and the view's check box must be on. The picture list stays owned by
    // printer; the main model and all sides share one plain pointer to it, so it must not be
    // replaced while books are converted.
    if (model.asBool("document/ifinclfigs") && strToBool(printer.get("c_includeillustrations"))) {
        printer.loadPics(false);
        model.piclist = printer.picinfos.get();
        for (Side& side : sides_) {
            side.model->piclist = model.piclist;
            (*side.model)["document/ifinclfigs"] = model.at("document/ifinclfigs");
        }
    }
    // Books printed one text after the other are not merged: the job's TeX
    // file sets each side's own copy in turn.
    std::set<std::string> serial;
    for (const auto& b : inkstave::split(model.text("document/diglotserialbooks"), " "))
        if (!b.empty())
            serial.insert(b);
    // Copies of one source named apart across the texts.
    auto shareUses = [&](TexModel& a, TexModel& b) {
        // Both maps end up with the higher count for each source: 1 in one and 2 in the other
        // become 2 in both. A source known to only one model is added to the other.
        for (const auto& [k, n] : a.usedfiles)
            b.usedfiles[k] = std::max(b.usedfiles[k], n);
        for (const auto& [k, n] : b.usedfiles)
            a.usedfiles[k] = std::max(a.usedfiles[k], n);
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Reports progress about five times: 12 books give a step of 2 and reports at 0, 2, 4, 6,
        // 8 and 10. The size check comes first because fewer than 5 books would make the step zero
        // and the remainder undefined.
        if (jobs.size() >= 5 && i % (jobs.size() / 5) == 0)
            printer.incrementProgress(true, "pr");
        const std::string& bk = jobs[i].book;
        const ChapRange range = rangeOf(jobs[i]);
        std::string mainCopy;
        std::vector<fs::path> infiles;
        std::vector<std::string> bookKeys;
        bool mainTried = false;
        for (Side& side : sides_) {
            // The main text is converted on the first side's turn, so its copy stands first in
            // infiles. The flag is set before the attempt, so a failure is not tried again for the
            // next side.
            if (!mainTried) {
                mainTried = true;
                try {
                    mainCopy = model.convertBook(bk, range, tmpdir, prjdir, true, static_cast<int>(i));
                } catch (const ProcessError& e) { // (the conversion script: the job ends)
                    // A failed script ends the job and an error of the machine itself is passed
                    // up. Other errors are reported and cost only this book.
                    fail(e.what());
                    return {};
                } catch (const std::exception& e) {
                    if (isMachineError(e))
                        throw;
                    printer.doError(e.what());
                }
                // Without a main copy there is nothing to set the sides against, so they are not
                // converted and the book is dropped after the loop.
                if (mainCopy.empty())
                    break;
                infiles.push_back(tmpdir / mainCopy);
                bookKeys.push_back("L");
                out.push_back((tmpdir / mainCopy).string());
            }
            TexModel& sm = *side.model;
            // Counts are shared before the conversion, so the side knows the names already taken,
            // and again after it, so the main model and through it the next side learn of the new
            // one.
            shareUses(model, sm);
            // A text whose own numbering cannot be read is not renumbered:
            // from an unknown numbering the verses would be moved wrongly.
            std::optional<ReversifyTarget> sideReversify = reversify;
            if (reversify) {
                const VersantoSettings* st = side.view->_getVxSettings();
                std::error_code ec;
                if (!st || !st->versification || !isSafeId(*st->versification) ||
                    !fs::is_regular_file(side.view->project()->path / *st->versification, ec)) {
                    QS_LOG(logging::getLogger("job"), logging::WARNING)
                        << "The versification of the diglot text " << side.code
                        << " cannot be read; its verses keep their numbers";
                    sideReversify.reset();
                }
            }
            std::string copy;
            try {
                copy = sm.convertBook(bk, range, tmpdir, side.view->project()->path, true, static_cast<int>(i),
                                      sideReversify);
            } catch (const ProcessError& e) {
                fail(e.what());
                return {};
            } catch (const std::exception& e) {
                if (isMachineError(e))
                    throw;
                // Only this text drops out of the book. The others are still merged, and if the
                // main copy is the only one left it is printed alone.
                printer.doError(e.what());
                continue;
            }
            shareUses(model, sm);
            if (copy.empty())
                continue;
            infiles.push_back(tmpdir / copy);
            bookKeys.push_back(side.code);
            out.push_back((tmpdir / copy).string());
            auto books = sm.list("project/books");
            books.push_back(copy);
            sm.setList("project/books", books);
            // The member needs this-> here because the local list of the side hides it.
            this->books.push_back(copy);
        }
        if (mainCopy.empty())
            continue;
        // The main copy is what gets printed unless a merge succeeds. Merging needs a scripture
        // book that is not set serially and at least two texts.
        std::string printed = mainCopy;
        if (!nonScripture.count(bk) && !serial.count(bk) && infiles.size() > 1) {
            const std::string merged = mergedName(mainCopy);
            MergeRequest req;
            // The two lists run in step: each key names the column of the file at the same place,
            // so they must always be extended together.
            req.infiles = infiles;
            req.keys = bookKeys;
            req.outfile = tmpdir / merged;
            for (const auto& k : bookKeys)
                req.stylesheets[k] = sheets[k];
            req.mode = mode;
            req.synchronise = sync;
            req.debug = logging::getLogger("job").effectiveLevel() <= logging::TRACE;
            // The rules are passed as a pointer into model.changes, which must stay unchanged
            // until the merge returns.
            if (auto it = model.changes.find("merged"); it != model.changes.end())
                req.changes = &it->second;
            req.book = bk;
            try {
                usfmerge2(req);
                printed = merged;
                out.push_back((tmpdir / merged).string());
            } catch (const std::exception& e) {
                if (isMachineError(e))
                    throw;
                // Printing the main text alone would pass for the merge.
                fail(_("The texts of the diglot could not be merged: ") + bk + ": " + e.what());
                return {};
            }
        }
        // Only books that got this far are listed, and the two lists stay in step: each file name
        // has its book code at the same index.
        converted.push_back(printed);
        jobbooks.push_back(bk);
    }
    if (converted.empty()) {
        fail(_("None of the books could be converted; nothing was printed"));
        return {};
    }
    // The member already holds the sides' copies from the loop; the files to be printed go in
    // front of them.
    books.insert(books.begin(), converted.begin(), converted.end());
    // Replaces the ids of the books asked for with those converted, so a dropped book does not
    // reach the shared part.
    model.setList("project/bookids", jobbooks);
    model.setList("project/books", converted);
    // The main view has one value for each of these ids, so with several sides the last one
    // decides.
    if (!sides_.empty())
        for (const auto& [id, widget] : kDiglotPrinter)
            printer.set(id, sides_.back().view->get(widget));
    // Set before sharedjob, which receives this model.
    model["_isDiglot"] = Value(true);
    const auto more = sharedjob(jobbooks, model, true);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Builds the TeX that sets the introductions side by side. With one side R the result is
// \diglottrue\zglot|L\*, the main file, \zglot|R\*, the side's file, and a final \zglot with no
// code. The main text's introduction must already be in project/intfile.
std::string RunJob::diglotIntroductions(TexModel& model, const std::string& texjob)
{
    std::string res = "\\diglottrue\\zglot|L\\*" + model.text("project/intfile");
    for (auto& [code, sm] : model.diglots) {
        // Each side writes its introduction under its own name before project/intfile is read on
        // the next line; for job X and side R that is X_INTR.SFM.
        sm->addInt(tmpdir / (texjob + "_INT" + code + ".SFM"));
        res += "\\zglot|" + code + "\\*" + sm->text("project/intfile");
    }
    return res + "\\zglot|\\*";
}

} // namespace qs
