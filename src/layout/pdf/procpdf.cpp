#include "layout/pdf/procpdf.h"

#include "core/modelview.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "layout/detail/pdfclaims.h"
#include "layout/detail/pdfdiff.h"
#include "layout/detail/pdfsanitise.h"
#include "services/colours.h"
#include "services/files/runner.h"
#include "services/logging.h"
#include "typeset/runjob.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>

namespace qs {

namespace fs = std::filesystem;

namespace {

#if __cplusplus >= 202002L
constexpr auto finishLogger = &logging::named<"procpdf">;
#else
// Compiled as C++17 where the PDF library's headers need it (the fuzzing
// build): no named<> there.
logging::Logger& finishLogger()
{
    static logging::Logger& l = logging::getLogger("procpdf");
    return l;
}
#endif

} // namespace

std::string outputFormat(const ModelView& view)
{
    const Value v = view.get("fcb_outputFormat");
    const std::string f = v.absent() ? std::string() : v.text();
    return f.empty() ? "Screen" : f;
}

namespace {

std::string nowPdfDate()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

} // namespace

FinishSettings finishSettings(const ModelView& view)
{
    auto text = [&](std::string_view wid, const std::string& dflt) {
        const Value v = view.get(wid);
        const std::string t = v.absent() ? std::string() : v.text();
        return t.empty() ? dflt : t;
    };
    auto num = [&](std::string_view wid, double dflt) { return view.get(wid).tryNumber().value_or(dflt); };
    auto flag = [&](std::string_view wid) { return strToBool(view.get(wid)); };

    FinishSettings s;
    s.spotcolor = text("col_spotColor", s.spotcolor);
    s.spottolerance = num("s_spotColorTolerance", s.spottolerance);
    s.pgsperspread = static_cast<int>(num("fcb_pagesPerSpread", s.pgsperspread));
    s.sheetsize = text("ecb_sheetSize", s.sheetsize);
    s.sheetsinsigntr = static_cast<int>(num("s_sheetsPerSignature", s.sheetsinsigntr));
    s.foldcutmargin = num("s_foldCutMargin", s.foldcutmargin);
    s.foldfirst = flag("c_foldFirst");
    s.inclsettings = flag("c_inclSettingsInPDF");
    s.cropmarks = flag("c_cropmarks");
    s.ifrtl = inkstave::asciiLower(text("fcb_textDirection", "")) == "rtl";
    s.date = text("_pdfdate", nowPdfDate());
    s.burst = flag("c_extractInserts");
    s.cover = flag("c_makeCoverPage");
    return s;
}

std::optional<std::string> colourStep(std::string_view f)
{
    if (f.empty() || f == "Screen")
        return std::nullopt;
    if (f == "Digital")
        return "rgbx4";
    if (f == "CMYK" || f == "Transparent")
        return "cmyk";
    if (f == "Spot")
        return "spot";
    if (f == "Gray")
        return "gray";
    return inkstave::asciiLower(f);
}

std::optional<std::array<double, 2>> sheetSize(std::string_view text)
{
    static const inkstave::Regex dim(R"(^\s*(\d+(?:\.\d*)?|\.\d+)\s*(mm|in|pt))");
    const auto parts = inkstave::split(text, ",");
    if (parts.size() < 2)
        return std::nullopt;
    std::array<double, 2> out{0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        auto m = dim.search(parts[i]);
        if (!m)
            return std::nullopt;
        const double n = parseNumber(m->group(1)).value_or(0);
        out[i] = n * unitToPdfPoints(m->group(2));
        if (!(out[i] > 0))
            return std::nullopt;
    }
    return out;
}

double unitToPdfPoints(std::string_view unit)
{
    // PDF points, 72 to the inch; "pt" is a TeX point (72.27 to the inch),
    // as in every other size of the configuration.
    return unit == "mm" ? 72.0 / 25.4 : unit == "in" ? 72.0 : unit == "pt" ? 72.0 / 72.27 : 0.0;
}

void embedSettings(QPDF& pdf, const std::string& zip, const std::string& date)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, zip);
    stream.getDict().replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    QPDFObjectHandle ours = QPDFObjectHandle::newDictionary();
    ours.replaceKey("/LastModified", QPDFObjectHandle::newString("D:" + date));
    ours.replaceKey("/Private", stream);
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle info = root.getKey("/PieceInfo");
    if (!info.isDictionary()) {
        info = QPDFObjectHandle::newDictionary();
        root.replaceKey("/PieceInfo", info);
    }
    info.replaceKey("/quireset", ours);
    // Also an attachment that PDF readers list, so that a user can save the
    // settings from the PDF without this program.
    QPDFEmbeddedFileDocumentHelper efdh(pdf);
    auto ef = QPDFEFStreamObjectHelper::createEFStream(pdf, zip);
    ef.setSubtype("application/zip");
    auto fs = QPDFFileSpecObjectHelper::createFileSpec(pdf, kSettingsAttachment, ef);
    fs.setDescription("Quireset settings of this PDF's configuration");
    efdh.replaceEmbeddedFile(kSettingsAttachment, fs);
}

namespace {

// name with its ending replaced, or with the new ending appended when it
// does not end so.
fs::path swapEnding(const fs::path& name, std::string_view ending, std::string_view with)
{
    std::string s = name.string();
    if (inkstave::endsWith(s, ending))
        s.resize(s.size() - ending.size());
    return s + std::string(with);
}

bool samePath(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

// A category names a file; one that could reach outside the folder or is
// not a plain name stays in the main document.
bool usableCategory(const std::string& cat)
{
    return isSafeId(cat) && cat.find('\0') == std::string::npos;
}

// A file keeps only the standards it meets: the claims d does not meet are
// taken out of it before it is written as file, and tell says which and why
// (for a file that holds the pages as typeset beside a finished one,
// finished, just that). True when a claim was taken out.
bool withdrawUnmetClaims(QPDF& d, const fs::path& file, const fs::path& finished,
                         const std::function<void(const std::string&)>& tell)
{
    std::vector<pdfclaims::Claim> unmet;
    for (auto& c : pdfclaims::check(d))
        if (!c.unmet.empty())
            unmet.push_back(c);
    if (unmet.empty())
        return false;
    pdfclaims::withdraw(d, unmet);
    std::vector<std::string> names, reasons;
    bool transparent = false;
    for (const auto& c : unmet) {
        names.push_back(c.name);
        for (const auto& r : c.unmet)
            if (std::find(reasons.begin(), reasons.end(), r) == reasons.end()) {
                reasons.push_back(r);
                transparent = transparent || r.rfind("transparency (", 0) == 0;
            }
    }
    std::string text = file.filename().string();
    if (!finished.empty()) {
        text += " holds the pages as typeset and claims no " + inkstave::join(names, " or ") + "; " +
                finished.filename().string() + " is the finished file.";
    } else {
        const std::size_t shown = std::min<std::size_t>(reasons.size(), 4);
        text += " claims no " + inkstave::join(names, " or ") + ", which it does not meet: " +
                inkstave::join(std::vector<std::string>(reasons.begin(), reasons.begin() + shown), "; ") +
                (reasons.size() > shown ? "; and more" : "") + ".";
        if (transparent)
            text += " PDF/X-1a and PDF/A-1 allow no transparency: the output format Transparent keeps it in a "
                    "PDF/X-4 file, or the included PDFs can be made without it.";
    }
    tell(text);
    return true;
}

} // namespace

std::map<std::string, fs::path> procpdf(const fs::path& outfname, const fs::path& pdffile, const std::string& ispdfxa,
                                        const FinishErrorHook& doError, const SettingsZipMaker& createSettingsZip,
                                        const FinishSettings& s, const FinishSteps& steps, const FinishNotice& notice)
{
    std::map<std::string, fs::path> res;
    const fs::path opath = swapEnding(outfname, ".tex", ".prepress.pdf");
    const fs::path parlocs = swapEnding(outfname, ".tex", ".parlocs");
    const std::string format = ispdfxa.empty() ? "Screen" : ispdfxa;
    auto report = [&](const std::string& text, const std::optional<std::string>& secondary, const std::string& title) {
        if (doError) {
            ErrorOptions opts;
            opts.title = title;
            opts.threaded = true;
            doError(text, secondary, opts);
        }
    };

    // Every file is written and read back under a temporary name first; all
    // are put in place only once the last is whole, so that a failure (a
    // full disk) leaves every previous file as it was.
    std::vector<std::unique_ptr<inkstave::AtomicFile>> written;
    // A step that failed: the prepress file stays for the user to look at,
    // and so do the cover and inserts extracted from it.
    auto failed = [&]() {
        for (auto& f : written)
            f->commit();
        return std::map<std::string, fs::path>{{std::string(kFinishFailed), opath}};
    };

    PdfDoc doc;
    std::vector<PdfDoc> alive; // earlier documents that later ones may still read objects from
    auto setDoc = [&](PdfDoc d) {
        if (doc && doc != d)
            alive.push_back(doc);
        doc = std::move(d);
    };
    auto working = [&]() -> PdfDoc {
        if (!doc)
            doc = readpdf(opath);
        return doc;
    };
    std::optional<std::string> suffix;
    // A step was asked for but is not built: the prepress file is delivered
    // as it is.
    bool skipped = false;
    auto tell = [&](const std::string& text) {
        if (notice)
            notice(text);
    };
    auto keepMetClaims = [&](QPDF& d, const fs::path& file, const fs::path& finished = {}) {
        return withdrawUnmetClaims(d, file, finished, tell);
    };
    auto notBuilt = [&](const std::string& what, const std::string& name) {
        skipped = true;
        tell(what + " is not available yet: " + pdffile.filename().string() + " holds the pages as typeset and no " +
             name + " file was written.");
    };

    try {
        // Cover and inserts into files of their own. Pages of a category that
        // is not written stay in the main document.
        if (s.burst || s.cover) {
            setDoc(readpdf(opath));
            auto take = [&](const std::string& cat) {
                return usableCategory(cat) && (cat == "cover" ? s.cover : s.burst);
            };
            const PageSplit parts = split_pages(*doc, take);
            for (const auto& [cat, pages] : parts) {
                PdfDoc part = readpdf(opath);
                part->pushInheritedAttributesToPage();
                std::vector<QPDFObjectHandle> own;
                for (const auto& p : pages) {
                    // The same page object in a second reading of the file.
                    QPDFObjectHandle h = part->getObject(p.getObjGen());
                    if (h.isDictionary())
                        own.push_back(h);
                }
                if (own.empty())
                    continue;
                QPDFObjectHandle root = part->getRoot();
                root.replaceKey("/Pages", buildPagesTree(*part, own));
                root.removeKey("/Names");
                root.removeKey("/Outlines");
                part->updateAllPagesCache();
                if (format != "Screen" && steps.colour) {
                    ColourSettings cs;
                    cs.copy = true;
                    part = steps.colour(part, "cmyk", cs);
                }
                const fs::path name = swapEnding(pdffile, ".pdf", "_" + cat + ".pdf");
                keepMetClaims(*part, name);
                written.push_back(writepdf(*part, name));
                res[cat] = name;
            }
        }

        if (auto step = colourStep(format); step && !steps.colour) {
            notBuilt("PDF colour conversion (" + format + ")", "\"_" + *step + "\"");
        } else if (step) {
            if (!suffix)
                suffix = "_" + *step;
            ColourSettings cs;
            cs.parlocs = parlocs;
            if (*step == "spot") {
                cs.color = coltoonemax(s.spotcolor);
                cs.range = s.spottolerance / 100.0;
            }
            setDoc(steps.colour(working(), *step, cs));
        }
    } catch (const PdfValueError& e) {
        report("The PDF could not be finished", e.what(), "PDF Finishing Error");
        return failed();
    }

    if (s.pgsperspread > 1 && s.pgsperspread != 2 && s.pgsperspread != 4 && s.pgsperspread != 8) {
        report("Pages can be imposed 2, 4 or 8 to a side, not " + std::to_string(s.pgsperspread),
               "Choose 2, 4 or 8 pages per side, or 1 for no imposition.", "Paper Size Error");
        return failed();
    }
    if (s.pgsperspread > 1 && !steps.impose) {
        notBuilt("Page imposition (" + std::to_string(s.pgsperspread) + " pages per sheet side)",
                 "\"_" + std::to_string(s.pgsperspread) + "up\"");
    } else if (s.pgsperspread > 1) {
        if (!suffix)
            suffix = "_" + std::to_string(s.pgsperspread) + "up";
        auto sheet = sheetSize(s.sheetsize);
        if (!sheet) {
            report("The sheet size \"" + s.sheetsize +
                       "\" needs a width and a height in mm, in or pt, such as \"210mm, 297mm\"",
                   std::nullopt, "Paper Size Error");
            return failed();
        }
        SignatureSettings sig;
        sig.pgsperspread = s.pgsperspread;
        sig.sheetwidth = (*sheet)[0];
        sig.sheetheight = (*sheet)[1];
        sig.sheetsinsigntr = s.sheetsinsigntr;
        sig.foldmargin = s.foldcutmargin * unitToPdfPoints("mm");
        sig.cropmarks = s.cropmarks;
        sig.rtl = s.ifrtl;
        sig.foldfirst = s.foldfirst;
        try {
            setDoc(steps.impose(working(), sig));
        } catch (const SignatureOverflow& e) {
            std::cerr << e.what() << '\n';
            report("Try adjusting the output paper size to account for the number of pages you want", e.what(),
                   "Paper Size Error");
            return failed();
        } catch (const SignatureSettingsError& e) {
            report("The pages could not be imposed", e.what(), "Paper Size Error");
            return failed();
        }
    }

    if (s.inclsettings) {
        if (!suffix)
            suffix = "";
        const std::string zip = createSettingsZip ? createSettingsZip() : std::string();
        if (!zip.empty())
            embedSettings(*working(), zip, s.date);
        else
            tell("The settings are not embedded in " + pdffile.filename().string() +
                 ": no settings archive could be made.");
    }

    // The delivered file holds the pages as typeset beside a finished file:
    // it is written again when it claims a standard it does not meet.
    bool deliveredWritten = false;
    if (doc) {
        const std::string sfx = suffix.value_or("");
        const fs::path finished = swapEnding(pdffile, ".pdf", sfx + ".pdf");
        if (!sfx.empty())
            res[" Finished"] = finished;
        keepMetClaims(*doc, finished);
        written.push_back(writepdf(*doc, finished));
        std::error_code ec;
        if (!sfx.empty() && !samePath(opath, pdffile) && fs::exists(opath, ec)) {
            PdfDoc delivered = readpdf(opath);
            if (keepMetClaims(*delivered, pdffile, finished)) {
                written.push_back(writepdf(*delivered, pdffile));
                deliveredWritten = true;
            }
        }
    }
    for (auto& f : written)
        f->commit();
    // The prepress file becomes the delivered file. This also happens when
    // settings were asked for but there were none to embed: the job wrote
    // only the prepress file, and the user must still get a PDF. When the
    // finished file has the delivered name, it has taken the prepress
    // file's place already.
    if (doc || s.inclsettings || skipped) {
        std::error_code ec;
        if (!samePath(opath, pdffile) && fs::exists(opath, ec)) {
            if ((doc && suffix.value_or("").empty()) || deliveredWritten)
                fs::remove(opath, ec);
            else
                fs::rename(opath, pdffile, ec); // a delivered file held open keeps its content
        }
    }
    return res;
}

void registerPdfFinisher()
{
    setPdfFinisher([](ViewModel& view, const PdfFinishRequest& r) {
        FinishSettings s = finishSettings(view);
        s.burst = r.burst;
        s.cover = r.cover;
        auto doError = [&view](const std::string& t, const std::optional<std::string>& sec, const ErrorOptions& o) {
            view.doError(t, sec, o);
        };
        auto notice = [&view](const std::string& text) {
            std::ostream& out = view.out ? *view.out : std::cout;
            out << text << "\n";
            QS_LOG(finishLogger(), logging::INFO) << text;
        };
        FinishSteps steps;
        steps.colour = fixpdffile;
        steps.impose = make_signatures;
        // The settings zip, with the TeX system's version as run information.
        auto settingsZip = [&view]() -> std::string {
            std::string runinfo;
            try {
                runinfo = checkoutput({"xetex", "--version"});
            } catch (const std::exception& e) {
                runinfo = std::string("xetex --version: ") + e.what() + "\n";
            }
            try {
                return view.settingsZipBytes({{"_runinfo.txt", runinfo}});
            } catch (const std::exception& e) {
                QS_LOG(finishLogger(), logging::WARNING) << "Settings zip: " << e.what();
                return std::string();
            }
        };
        return procpdf(r.outfname, r.pdffile, r.ispdfxa, doError, settingsZip, s, steps, notice);
    });
    setPdfSanitiser([](const fs::path& in, const fs::path& out) { return sanitise(in, out, false); });
    setPdfDiffer([](ViewModel& view, const PdfDiffRequest& r) {
        DiffSettings s;
        s.color = r.color;
        s.oldcolor = r.oldcolor;
        s.onlydiffs = r.onlydiffs;
        s.limit = r.limit;
        s.dpi = r.dpi;
        return createDiff(
            r.pdfname, r.base, r.outname,
            [&view](const std::string& t, const std::optional<std::string>& sec, const ErrorOptions& o) {
                view.doError(t, sec, o);
            },
            s);
    });
}

} // namespace qs
