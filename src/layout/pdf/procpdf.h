// The finishing pipeline: turns the PDF that xdvipdfmx made for a job into
// the delivered files (cover and inserts split off, colours converted, pages
// imposed, the configuration's settings embedded), named after what was
// done.
#pragma once

#include "layout/pdf/fixcol.h"
#include "layout/pdf/pdfsig.h"
#include "services/viewapi.h"
#include "typeset/runjob.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

class ModelView;

// What the pipeline does, as the job reads it from the configuration.
struct FinishSettings {
    std::string spotcolor = "rgb(0, 0, 0)";      // finishing/spotcolor
    double spottolerance = 1;                    // finishing/spottolerance, percent
    int pgsperspread = 1;                        // finishing/pgsperspread
    std::string sheetsize = "210mm, 297mm (A4)"; // finishing/sheetsize
    int sheetsinsigntr = 0;                      // finishing/sheetsinsigntr
    double foldcutmargin = 0;                    // finishing/foldcutmargin, mm
    bool foldfirst = false;                      // finishing/foldfirst
    bool inclsettings = false;                   // finishing/inclsettings
    bool cropmarks = false;                      // paper/cropmarks
    bool ifrtl = false;                          // document/ifrtl
    std::string date;                            // the job's PDF date, "20240102030405+01'00'"
    bool burst = false;                          // finishing/extractinserts
    bool cover = false;                          // cover/makecoverpage
};

// The settings above, read from the view by widget id; missing values take
// the defaults. A missing PDF date is the current time in UTC.
FinishSettings finishSettings(const ModelView& view);

// The output format of the view (fcb_outputFormat; "Screen" when empty).
std::string outputFormat(const ModelView& view);

// The colour step of an output format ("Screen" or "" none, "Digital"
// "rgbx4", "CMYK" and "Transparent" "cmyk", "Spot" "spot", "Gray" "gray",
// any other text its lower-case form); nothing for no step.
std::optional<std::string> colourStep(std::string_view outputFormat);

// Sheet width and height in PDF points from a text such as
// "210mm, 297mm (A4)": the first two comma-separated parts, each beginning
// with a number and "mm", "in" or "pt" (a TeX point). Nothing when there
// are fewer than two such dimensions above 0.
std::optional<std::array<double, 2>> sheetSize(std::string_view text);
// PDF points per unit "mm", "in" or "pt" (TeX point); 0 for anything else.
double unitToPdfPoints(std::string_view unit);

// The view's error hook (ViewApi::doError).
using FinishErrorHook =
    std::function<void(const std::string& text, const std::optional<std::string>& secondary, const ErrorOptions&)>;
// Gives the settings zip as bytes (empty: nothing to embed).
using SettingsZipMaker = std::function<std::string()>;

// The colour and imposition steps the pipeline calls (the job's finisher
// uses fixpdffile and make_signatures). Empty: the step is not available:
// the pipeline then leaves the pages as they are, names no file after the
// step and says why through its notice hook.
struct FinishSteps {
    std::function<PdfDoc(PdfDoc, const std::string&, const ColourSettings&)> colour;
    std::function<PdfDoc(PdfDoc, const SignatureSettings&)> impose;
};

// What the pipeline tells the job's log besides errors (a step asked for that
// was not done, and why).
using FinishNotice = std::function<void(const std::string&)>;

// Embeds a settings zip into pdf under /Root /PieceInfo /quireset, with
// /LastModified "D:" + date; an existing /PieceInfo keeps its other entries.
// The zip is also attached to the document as kSettingsAttachment.
void embedSettings(QPDF& pdf, const std::string& zip, const std::string& date);
inline constexpr const char* kSettingsAttachment = "quiresetSettings.zip";

// Finishes the job's PDF. outfname is the job's TeX file; the PDF that
// xdvipdfmx made is that name with ".tex" replaced by ".prepress.pdf".
// pdffile is the delivered PDF ("name.pdf"). Writes an extracted category
// to "name_<category>.pdf" and the finished file to "name<suffix>.pdf" (the
// suffix names the first step that changed the pages: "_cmyk", "_4up" ...;
// none with settings alone). A step asked for that is not built names no
// file: the prepress file becomes pdffile as it is, and notice says so.
// Returns the files written besides pdffile: one entry per extracted
// category and " Finished" for a finished file with a suffix. A step that
// failed (the user was told through doError) returns kFinishFailed alone,
// naming the prepress file that is kept. Every file is written under a
// temporary name and read back before any is put in place, and the prepress
// file becomes pdffile only after them: a file that cannot be written whole
// (a full disk) throws, and every previous file, pdffile included, stays.
std::map<std::string, std::filesystem::path>
procpdf(const std::filesystem::path& outfname, const std::filesystem::path& pdffile, const std::string& ispdfxa,
        const FinishErrorHook& doError, const SettingsZipMaker& createSettingsZip, const FinishSettings& settings,
        const FinishSteps& steps = {}, const FinishNotice& notice = {});

// Plugs procpdf into the print job as its PDF finishing (settings read from
// the job's view, notices printed to the job's output and logged), and the
// PDF sanitiser into the job's included front and back PDFs, and the visual
// difference into the job's difference step. The settings
// zip is made by the configuration archive once it is part of the job; until
// then nothing is embedded and the notice says so.
void registerPdfFinisher();

} // namespace qs
