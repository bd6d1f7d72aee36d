// What a print's TeX reads besides the macros and the files the job writes:
// the configuration's style sheets and TeX additions, its adjustment lists,
// the styles' pictures, the decorations and the watermark. TeX searches
// only the macros and the print folder (RunJob::texinputs), so each is
// copied there under a name of the job, checked where the program can read
// it (the sheets' values, the lists' rows), and the job's TeX file names
// the copy. A file that is not there is named by its absolute path, which
// TeX's restricted file search does not open.
#include "typeset/runjob.h"

#include "core/arrival.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/files/pdfconfig.h"
#include "services/fonts/fontcheck.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/styles/styleditor.h"
#include "services/styles/stylevalues.h"
#include "services/utils.h"
#include "typeset/texmodel.h"
#include "typeset/typeseterror.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto jlog = &logging::named<"job">;

// The cast matters where char is signed: bytes above 0x7F, as in UTF-8 letters, would be negative
// there and count as control characters. Callers use this to keep line breaks out of the names and
// values they write into sheets and file names.
bool hasControl(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Copies src over dst; false, with a warning, when it cannot.
bool stageCopy(const fs::path& src, const fs::path& dst)
{
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    // The old copy goes first, so that a failed copy does not leave a file of an earlier run to be
    // read in its place. The calls share one error code and each resets it, so only the result of
    // the copy itself decides the return value.
    fs::remove(dst, ec);
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec)
        QS_LOG(jlog(), logging::WARNING) << "The file " << src.string()
                                         << " cannot be copied for the print: " << ec.message();
    return !ec;
}

} // namespace

std::string checkedAdjList(std::string_view text, std::vector<std::string>* leftOut)
{
    // "<BOOK>[side] <c.v> <+-n>[<paragraph>]", as the macros read a row (the
    // book code in any letter case); what follows (the comment after "%")
    // they do not read.
    static const inkstave::Regex row(
        R"(^\s*([A-Za-z0-9]{3}[A-Za-z]?)\s*(\d+[.:]\d+(?:[+-]*\d+)?|[A-Za-z0-9.:_+-]+)\s+([+-]{0,2}\d+)(\[\d+\])?(?:\s|%|$))");
    // The count is a TeX number: more than TeX counts (2^31 - 1) would stop it.
    const auto countFits = [](std::string_view n) {
        // Signs and leading zeros do not count towards the length. Two numbers of ten digits each
        // compare as text just as they do as numbers, so "+2147483648" is refused and
        // "+2147483647" passes.
        n = inkstave::ltrim(n, "+-0");
        return n.size() < 10 || (n.size() == 10 && n <= "2147483647");
    };
    std::string out;
    // Counts lines once their ends are unified. "\r\n" is replaced before "\r"; the other way
    // round, each such line would count twice and the reported numbers would be wrong.
    std::size_t lineno = 0;
    // (lines end at "\n", "\r\n" or a "\r" alone)
    const std::string lines = inkstave::replaceAll(inkstave::replaceAll(std::string(text), "\r\n", "\n"), "\r", "\n");
    for (const auto& line : inkstave::split(lines, "\n")) {
        ++lineno;
        const auto m = row.search(line);
        // Such a row has the right form, so it gets a message of its own instead of the one for
        // unreadable rows.
        if (m && !countFits(m->group(3))) {
            if (leftOut)
                leftOut->push_back(
                    fillTemplate(_("line {}: {} asks for more lines than can be counted ({}); it is "
                                   "left out"),
                                 {std::to_string(lineno), quoteShort(printableText(std::string(inkstave::trim(line)))),
                                  std::string(m->group(3))}));
        } else if (m)
            out += inkstave::asciiUpper(m->group(1)) + " " + std::string(m->group(2)) + " " + std::string(m->group(3)) +
                   std::string(m->group(4)) + "\n";
        else if (const std::string_view t = inkstave::trim(line); leftOut && !t.empty() && t.front() != '%')
            leftOut->push_back(fillTemplate(_("line {}: {} is no row of the list (a book, a verse and the lines "
                                              "to add or take away, such as \"JON 1.4 +1\"); it is left out"),
                                            {std::to_string(lineno), quoteShort(printableText(std::string(t)))}));
    }
    return out;
}

// The steps replace paths and switches in the model with the names of the copies, so the job's TeX
// file must be written from the model after this has run.
void RunJob::stageInputs(TexModel& model, const std::string& texjob)
{
    // With inArchive set nothing is copied or checked, and the model keeps the values it has.
    if (inArchive)
        return;
    stageCheckedStyles(model, texjob);
    stageStylePictures(model, texjob);
    stageTexAdditions(model, texjob);
    stageAdjLists(model, texjob);
    stageDecorations(model, texjob);
}

void RunJob::stageCheckedStyles(TexModel& model, const std::string& texjob)
{
    // The main text has an empty prefix and each diglot side its code, so sheets of the same name
    // stay apart: for a job "J" and a side "R" the copies are "J-custom.sty" and "J-R-custom.sty".
    std::vector<std::pair<std::string, TexModel*>> texts{{"", &model}};
    for (const auto& [code, side] : model.diglots)
        texts.emplace_back(code + "-", side);
    std::vector<std::string> problems;
    for (const auto& [prefix, m] : texts) {
        const fs::path& C = m->setup().cfgdir;
        // Each row holds the model key that receives the copy's name, the source file and the
        // switch; a null switch means the sheet is used whenever it is there.
        const std::tuple<const char*, fs::path, const char*> sheets[] = {
            {"/customsty", m->setup().prjdir / "custom.sty", "project/ifusecustomsty"},
            {"/modssty", C / "quireset-mods.sty", "project/ifusemodssty"},
            {"/quiresetsty", C / "quireset.sty", nullptr}};
        for (const auto& [key, file, onoff] : sheets) {
            std::error_code ec;
            // "%" starts a TeX comment, so a switch with that value turns its line off. An empty
            // configuration folder skips the text's sheets altogether, since the paths built on it
            // would be looked up in the working directory.
            if ((onoff && m->text(onoff) == "%") || C.empty() || !fs::is_regular_file(file, ec))
                continue;
            // Bytes that are not valid UTF-8 are dropped before the check. The checked text goes
            // to the copy only, so the user's sheet stays as it is.
            const CheckedSheet checked = checkStyleSheet(dropInvalidUtf8(readFileBytes(file)), file.string(),
                                                         [](const std::string& f) { return fontInstalled(f); });
            problems.insert(problems.end(), checked.problems.begin(), checked.problems.end());
            const std::string copy = texjob + "-" + prefix + file.filename().string();
            writeFileAtomic(tmpdir / copy, checked.text);
            (*m)[key] = Value(copy);
        }
    }
    // One message covers all sheets of all texts, so many bad values do not bring up many
    // messages.
    if (!problems.empty())
        printer.doError(_("Some style sheet values do not fit and were left out"), inkstave::join(problems, "\n"));
}

// Gathers the files named by the styles into one small sheet that sets the same keys again with
// the copies' names, so the sheets they came from need no change.
void RunJob::stageStylePictures(TexModel& model, const std::string& texjob)
{
    // Both values are set to off first, so every early return below leaves the model with defined
    // values and no sheet of pictures.
    model["project/stylepics_"] = Value("");
    model["project/ifstylepics_"] = Value("%");
    if (!printer.styleEditor)
        return;
    std::string sheet;
    // The count goes into the copy's name, so two files of the same name from different folders do
    // not overwrite each other: they become "style1-" and "style2-" with the name after it.
    int copies = 0;
    for (const auto& marker : printer.styleEditor->allStyles()) {
        // A line break in a marker would end its line in the sheet and start another one there;
        // the values below are tested for the same reason.
        if (hasControl(marker))
            continue;
        for (const char* key : kStyleFileKeys) {
            const auto v = printer.styleEditor->getval(marker, key, std::nullopt, false, true);
            const std::string value = v ? styleValueText(*v) : std::string();
            if (inkstave::trim(value).empty() || hasControl(value))
                continue;
            const fs::path file = styleFile(value, printer);
            std::string named = file.generic_string();
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) {
                const std::string copy =
                    "tmpPics/style" + std::to_string(++copies) + "-" + texSafeName(file.filename().string());
                fs::create_directories((tmpdir / copy).parent_path(), ec);
                // A PDF is read first, and the reading may already write the copy; a file of
                // another kind gets an empty result and is copied plainly below.
                const IncludedPdf read = inkstave::asciiLower(file.extension().string()) == ".pdf"
                                             ? readIncludedPdf(file, tmpdir / copy)
                                             : IncludedPdf{};
                // A PDF that cannot be included ends the print here with the marker and key named,
                // before TeX is run on it.
                if (read.fault)
                    throw TypesetError(fillTemplate(_("The {} PDF (setting {}) cannot be included: {}: {}"),
                                                    {"style picture", marker + " " + key, file.string(), *read.fault}));
                // If neither way gives a copy, the sheet keeps the path of the source file.
                if (read.written || stageCopy(file, tmpdir / copy))
                    named = copy;
            }
            sheet += "\\Marker " + marker + "\n\\" + key + " " + named + "\n\n";
        }
    }
    // Without any picture no sheet is written and the switch stays off.
    if (sheet.empty())
        return;
    const std::string sty = texjob + "-pictures.sty";
    writeFileAtomic(tmpdir / sty, sheet);
    model["project/stylepics_"] = Value(sty);
    model["project/ifstylepics_"] = Value("");
}

// Copies the two files of TeX additions that are switched on and puts the copy's name in the
// model. A file that is missing or cannot be copied costs only the additions, not the print.
void RunJob::stageTexAdditions(TexModel& model, const std::string& texjob)
{
    const fs::path& C = model.setup().cfgdir;
    const std::tuple<const char*, const char*, const char*> additions[] = {
        {"/premodspath", "project/ifusepremodstex", "quireset-premods.tex"},
        {"/modspath", "project/ifusemodstex", "quireset-mods.tex"}};
    for (const auto& [key, onoff, file] : additions) {
        // A switch missing from the model counts as off here.
        if (!model.has(onoff) || model.text(onoff) == "%")
            continue;
        const fs::path src = C / file;
        const std::string copy = texjob + "-" + file;
        std::error_code ec;
        if (!C.empty() && fs::is_regular_file(src, ec) && stageCopy(src, tmpdir / copy)) {
            model[key] = Value(copy);
            continue;
        }
        // Switching the line off keeps TeX from asking for a file that has no copy.
        model[onoff] = Value("%");
        printer.doError(_("The TeX additions are switched on, but their file is missing; the print goes on without "
                          "them"),
                        src.string());
    }
}

// Copies one checked list for each book, under the prefix the model passes on: with job "J", the
// list of JON becomes "J-adj-JON.adj".
void RunJob::stageAdjLists(TexModel& model, const std::string& texjob)
{
    const std::string prefix = texjob + "-adj-";
    model["project/adjlists"] = Value(prefix);
    // Lists for the books of the diglot sides come from the main text's configuration folder too.
    const fs::path dir = model.setup().cfgdir / "AdjLists";
    // A copy of the list, since the sides' books are appended and the model's own must not change.
    std::vector<std::string> copies = model.list("project/books");
    for (const auto& [code, side] : model.diglots)
        for (const auto& c : side->list("project/books"))
            copies.push_back(c);
    std::error_code ec;
    std::vector<std::string> leftOut;
    for (const auto& c : copies) {
        // The name becomes part of a path, so one with control characters is passed over.
        if (hasControl(c))
            continue;
        const fs::path src = dir / (c + ".adj"), copy = tmpdir / (prefix + c + ".adj");
        // (without a list, no file of that name stands in for one)
        if (model.setup().cfgdir.empty() || !fs::is_regular_file(src, ec)) {
            fs::remove(copy, ec);
            continue;
        }
        // Collected afresh for each file, because the messages carry only line numbers and get the
        // file's path put before them below.
        std::vector<std::string> rows;
        writeFileAtomic(copy, checkedAdjList(dropInvalidUtf8(readFileBytes(src)), &rows));
        for (const auto& r : rows)
            leftOut.push_back(src.string() + ": " + r);
    }
    if (!leftOut.empty())
        printer.doError(_("Some lines of the paragraph adjustment lists cannot be read and were left out"),
                        inkstave::join(leftOut, "\n"));
}

// Resolves each decoration's path, checks the PDFs that will be drawn and puts the copy's name in
// the model. An unusable PDF stops the print; a repaired one only brings a warning.
void RunJob::stageDecorations(TexModel& model, const std::string& texjob)
{
    struct Decoration {
        const char* key;
        const char* name;
        const char* label;
    };
    static const Decoration files[] = {{"fancy/pageborderpdf", "pageborder", "page border"},
                                       {"fancy/sectionheaderpdf", "sectionheader", "section heading decoration"},
                                       {"fancy/endofbookpdf", "endofbook", "end of book decoration"},
                                       {"fancy/versedecoratorpdf", "versedecorator", "verse number decoration"},
                                       {"paper/watermarkpdf", "watermark", "watermark"}};
    // As the macros switch each on (the ornaments, each one's switch and
    // its kind; the watermark's own switch).
    const auto used = [&](const std::string& key) {
        // A missing watermark switch counts as on, unlike the ornaments' switches, which are read
        // directly.
        if (key == "paper/watermarkpdf")
            return !model.has("paper/ifwatermark") || model.asBool("paper/ifwatermark");
        // Cutting the last three letters gives the switch: "fancy/pageborderpdf" becomes
        // "fancy/pageborder", and with "type" added the key of its kind. An ornament without a
        // kind counts as one from a file.
        const std::string on = key.substr(0, key.size() - 3);
        return model.asBool("fancy/enableornaments") && model.asBool(on) &&
               (!model.has(on + "type") || model.text(on + "type") == "file");
    };
    for (const auto& [key, name, label] : files) {
        const std::string value = model.text(key);
        if (inkstave::trim(value).empty())
            continue;
        // A relative path is taken from the print folder, not from the working directory.
        fs::path file(value);
        if (file.is_relative())
            file = tmpdir / file;
        file = fs::absolute(file).lexically_normal();
        std::string named = file.generic_string();
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) {
            const std::string ext = inkstave::asciiLower(file.extension().string());
            // The extension is kept in lower case and the name comes from the table, so blanks or
            // odd letters in the user's file name do not reach TeX.
            const std::string copy = texjob + "-" + name + ext;
            // A copy of an earlier run must not remain if this one cannot be made.
            fs::remove(tmpdir / copy, ec);
            // Only a PDF that is in use is read and checked, so a damaged file behind a
            // switched-off decoration does not stop the print; it is copied as it is.
            const IncludedPdf read = ext == ".pdf" && used(key) ? readIncludedPdf(file, tmpdir / copy) : IncludedPdf{};
            // TeX's PDF reader fails on such a file with no word of it.
            if (read.fault)
                throw TypesetError(fillTemplate(_("The {} PDF (setting {}) cannot be included: {}: {}"),
                                                {label, key, file.string(), *read.fault}));
            if (read.repaired)
                printer.doError(fillTemplate(_("Warning: the {} PDF (setting {}) is damaged; the print includes it "
                                               "repaired: {}"),
                                             {label, key, file.string()}));
            // When the reading has written the copy, copying the source again would overwrite a
            // repaired file with the damaged one, so stageCopy runs only otherwise.
            if (read.written || stageCopy(file, tmpdir / copy))
                named = copy;
        }
        // Holds the copy's name or, when the file is not there or cannot be copied, the absolute
        // path.
        model[key] = Value(named);
    }
}

} // namespace qs
