/*
 * Runs qs::procpdf on small generated PDFs and checks the files it leaves, the map of names to
 * paths it returns, and the errors and notices it reports. The fixture holds the paths, the
 * settings and the recorded callbacks; a test writes the prepress file, adjusts the settings and
 * then calls run, which hands all of it to procpdf. Colour and imposition steps are passed in as
 * functions, so that a test can record them or make them fail. Splitting moves the prepress file
 * to the delivered name, so a test that runs twice writes its input again. The last tests cover
 * reading the settings from a view, parsing sheet sizes, and marks that come from real XeTeX and
 * xdvipdfmx runs.
 */
#include "layout/pdf/procpdf.h"

#include "fakes.h"
#include "pdffixture.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "services/files/pdfconfig.h"

#include <zip.h>

using namespace qs::testing;
using Result = std::map<std::string, fs::path>;

namespace {

// A real settings zip with one member.
std::string makeSettingsZip()
{
    zip_error_t err;
    zip_error_init(&err);
    // A growable memory buffer takes the place of a file: libzip writes the finished archive back
    // into it at zip_close.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    // Closing the archive gives up its reference to the source. The extra one taken here keeps the
    // buffer alive for the reading below, and zip_source_free at the end returns it.
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    static const char cfg[] = "[config]\nname = Default\n";
    // sizeof cfg - 1 leaves out the terminating NUL, so the member is exactly the text. libzip
    // reads the array when the archive is closed and, with 0 as the last argument, does not free
    // it; a static array suits both.
    zip_file_add(z, "quireset.cfg", zip_source_buffer(z, cfg, sizeof cfg - 1, 0), ZIP_FL_OVERWRITE);
    zip_close(z);
    zip_source_open(src);
    // The position at the end is the size of the archive. Without the seek back to the start the
    // read would begin at the end and give nothing.
    zip_source_seek(src, 0, SEEK_END);
    const auto size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(src, out.data(), size);
    zip_source_close(src);
    zip_source_free(src);
    return out;
}

// Made once: a zip made a second later differs in its time stamps.
const std::string& settingsZip()
{
    // Initialised at the first call, so the zip that run hands to procpdf and the one a test
    // compares with are the same bytes.
    static const std::string zip = makeSettingsZip();
    return zip;
}

// One call of the error callback, kept by value so that a test can look at it after procpdf has
// returned. The callback fills it by position, so the order of the fields matters.
struct ErrorCall {
    std::string text;
    std::optional<std::string> secondary;
    qs::ErrorOptions opts;
};

class ProcPdf : public ::testing::Test {
protected:
    TempDir tmp;
    // Initialised from tmp, so it must stay declared after it.
    fs::path dir = tmp.path;
    fs::path tex, prepress, pdf;
    // The records below grow over all runs of one test; a test that counts the errors of a later
    // run clears them first.
    std::vector<ErrorCall> errors;
    int zipCalls = 0;
    std::vector<std::string> notices;
    // Passed to each run as it stands: a value set for one run still holds for the next one in the
    // same test.
    qs::FinishSettings settings;

    void SetUp() override
    {
        fs::create_directories(dir / "Default");
        tex = dir / "Default" / "prj_Default_JHN_quir.tex";
        // run passes tex and pdf but not this path. procpdf finds it from the TeX file's name,
        // with .prepress.pdf in place of .tex, so the two must keep the same stem and folder.
        prepress = dir / "Default" / "prj_Default_JHN_quir.prepress.pdf";
        pdf = dir / "prj_Default_JHN_quir.pdf";
    }

    // The callbacks refer to this fixture and live as long as the call. With no steps given,
    // procpdf gets an empty FinishSteps, which is the case of steps that are not built.
    Result run(const std::string& format, const qs::FinishSteps& steps = {})
    {
        auto doError = [this](const std::string& t, const std::optional<std::string>& s, const qs::ErrorOptions& o) {
            errors.push_back({t, s, o});
        };
        auto zip = [this] {
            ++zipCalls;
            return settingsZip();
        };
        auto notice = [this](const std::string& text) { notices.push_back(text); };
        return qs::procpdf(tex, pdf, format, doError, zip, settings, steps, notice);
    }

    // The name of a file delivered beside the main one: "_cover" gives
    // prj_Default_JHN_quir_cover.pdf, and an empty suffix gives the delivered name itself.
    fs::path sibling(const std::string& suffix) const { return dir / ("prj_Default_JHN_quir" + suffix + ".pdf"); }
};

} // namespace

TEST_F(ProcPdf, ScreenWithNothingToDoTouchesNothing)
{
    makeFixturePdf(prepress, {.pages = {"cover", ""}});
    // The bytes are compared, not just the page count, so rewriting the same pages would fail too.
    // An empty format is treated like Screen.
    const auto before = qs::readFileBytes(prepress);
    EXPECT_TRUE(run("Screen").empty());
    EXPECT_TRUE(run("").empty());
    EXPECT_EQ(qs::readFileBytes(prepress), before);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(zipCalls, 0);
}

// Colour conversion and imposition are not built: no file is named after
// them, the prepress file becomes the delivered file and the notice says
// why. A cover is still split off, its colours unchanged.
TEST_F(ProcPdf, UnbuiltStepsNameNoFile)
{
    struct Case {
        const char* format;
        int pgsperspread;
        bool cover;
        const char* said;
    };
    // The Gray row asks for both steps. The check below looks at the last notice, so that row
    // expects the one about imposition.
    for (const auto& c : {Case{"CMYK", 1, false, "colour conversion"}, Case{"Gray", 4, false, "imposition"},
                          Case{"Spot", 1, true, "colour conversion"}, Case{"Screen", 2, false, "imposition"}}) {
        SCOPED_TRACE(c.format);
        // The case before left its delivered file; removing it makes sure that the page count
        // belongs to this run.
        fs::remove(pdf);
        notices.clear();
        makeFixturePdf(prepress, {.pages = {c.cover ? "cover" : "", "", ""}});
        settings.pgsperspread = c.pgsperspread;
        settings.cover = c.cover;
        const Result res = run(c.format);
        const Result want = c.cover ? Result{{"cover", sibling("_cover")}} : Result{};
        EXPECT_EQ(res, want);
        for (const char* sfx : {"_cmyk", "_gray", "_spot", "_4up", "_2up"})
            EXPECT_FALSE(fs::exists(sibling(sfx))) << sfx;
        EXPECT_FALSE(fs::exists(prepress));
        // Three pages were made. With a cover one of them moves to its own file, which leaves 2;
        // without one all 3 are delivered.
        EXPECT_EQ(pageNumbers(pdf).size(), 2u + (c.cover ? 0u : 1u));
        ASSERT_FALSE(notices.empty());
        EXPECT_NE(notices.back().find(c.said), std::string::npos) << notices.back();
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(ProcPdf, CoverAndInsertsSplitIntoTheirOwnFiles)
{
    makeFixturePdf(prepress, {.pages = {"cover", "", "map", "", "map", "cover"}, .group = 4});
    settings.cover = true;
    settings.burst = true;
    const Result res = run("Screen");

    EXPECT_EQ(res, (Result{{"cover", sibling("_cover")}, {"map", sibling("_map")}}));
    // pageNumbers gives the numbers the pages had in the fixture, so the lists show where each
    // page went. Pages of one category are gathered from all over the document, here 1 and 6, and
    // keep their order.
    EXPECT_EQ(pageNumbers(sibling("_cover")), (std::vector<int>{1, 6}));
    EXPECT_EQ(pageNumbers(sibling("_map")), (std::vector<int>{3, 5}));
    EXPECT_EQ(pageNumbers(pdf), (std::vector<int>{2, 4}));
    EXPECT_FALSE(fs::exists(prepress)); // moved to the delivered name
    for (const auto& f : {pdf, sibling("_cover"), sibling("_map")})
        expectQpdfCheckPasses(f);

    QPDF cover;
    cover.processFile(sibling("_cover").c_str());
    // A split file gets pages, not what belongs to the whole document; the outlines stay with the
    // main file, as checked below.
    EXPECT_FALSE(cover.getRoot().hasKey("/Names"));
    EXPECT_FALSE(cover.getRoot().hasKey("/Outlines"));
    // The media box that the pages inherited from the old tree went with them.
    auto first = cover.getAllPages()[0];
    EXPECT_EQ(first.getKey("/MediaBox").unparseResolved(), "[ 0 0 200 300 ]");
    QPDF main;
    main.processFile(pdf.c_str());
    EXPECT_TRUE(main.getRoot().hasKey("/Outlines"));
}

TEST_F(ProcPdf, PagesOfCategoriesNotAskedForStayInTheMainDocument)
{
    makeFixturePdf(prepress, {.pages = {"cover", "", "map", ""}});

    settings.cover = true; // inserts not extracted: the map page must survive
    EXPECT_EQ(run("Screen"), (Result{{"cover", sibling("_cover")}}));
    EXPECT_EQ(pageNumbers(pdf), (std::vector<int>{2, 3, 4}));
    EXPECT_FALSE(fs::exists(sibling("_map")));

    // The first run moved the prepress file away, so the same pages are written again before the
    // second run.
    makeFixturePdf(prepress, {.pages = {"cover", "", "map", ""}});
    settings.cover = false;
    settings.burst = true; // inserts only: the cover page stays
    EXPECT_EQ(run("Screen"), (Result{{"map", sibling("_map")}}));
    EXPECT_EQ(pageNumbers(pdf), (std::vector<int>{1, 2, 4}));
}

TEST_F(ProcPdf, CoverAskedForButAbsent)
{
    makeFixturePdf(prepress, {.pages = {"", ""}});
    settings.cover = true;
    // No page is marked as a cover: the result has no entry for one, and the delivered file keeps
    // both pages.
    EXPECT_TRUE(run("Screen").empty());
    EXPECT_EQ(pageNumbers(pdf), (std::vector<int>{1, 2}));
}

TEST_F(ProcPdf, SettingsEmbeddedUnderTheDeliveredName)
{
    makeFixturePdf(prepress, {.pages = {"", "", ""}});
    settings.inclsettings = true;
    settings.date = "20240102030405+01'00'";
    EXPECT_TRUE(run("Screen").empty()); // no suffix, so no extra entry
    EXPECT_FALSE(fs::exists(prepress));
    expectQpdfCheckPasses(pdf);
    EXPECT_EQ(pageNumbers(pdf), (std::vector<int>{1, 2, 3}));

    // The embedded zip must come back byte for byte, and its member must still open.
    const auto zip = qs::getPDFconfig(pdf);
    ASSERT_TRUE(zip);
    EXPECT_EQ(*zip, settingsZip());
    auto z = qs::ZipArchive::fromBytes(*zip);
    EXPECT_EQ(qs::zipopentext(*z, "quireset.cfg"), "[config]\nname = Default\n");

    QPDF out;
    out.processFile(pdf.c_str());
    auto ours = out.getRoot().getKey("/PieceInfo").getKey("/quireset");
    // The date setting has no "D:" in front; the finishing adds this prefix, with which PDF dates
    // begin.
    EXPECT_EQ(ours.getKey("/LastModified").getUTF8Value(), "D:20240102030405+01'00'");
    EXPECT_FALSE(ours.getKey("/Private").getDict().hasKey("/Binary")); // compressed
}

TEST_F(ProcPdf, SettingsWhenThePrepressFileIsTheDeliveredFile)
{
    // The job wrote straight to the delivered name: finishing reads and
    // replaces the same file.
    pdf = prepress;
    makeFixturePdf(prepress, {.pages = {"", ""}});
    {
        // An existing /PieceInfo of the catalogue keeps its other entries.
        QPDF in;
        in.processFile(prepress.c_str());
        in.getRoot().replaceKey("/PieceInfo", QPDFObjectHandle::parse("<< /Other << /Private 1 >> >>"));
        // QPDF still reads from its input while the writer works, so the changed document goes to
        // a second file. It replaces the first by a rename once the block has ended.
        QPDFWriter w(in, (dir / "tmp.pdf").c_str());
        w.write();
    }
    fs::rename(dir / "tmp.pdf", prepress);
    settings.inclsettings = true;
    settings.date = "20240102030405Z";
    EXPECT_TRUE(run("Screen").empty());
    expectQpdfCheckPasses(prepress);
    EXPECT_EQ(pageNumbers(prepress), (std::vector<int>{1, 2}));
    EXPECT_EQ(qs::getPDFconfig(prepress), settingsZip());
    QPDF out;
    out.processFile(prepress.c_str());
    // The program's own entry is added beside /Other and does not replace the dictionary.
    EXPECT_TRUE(out.getRoot().getKey("/PieceInfo").hasKey("/Other"));
}

TEST_F(ProcPdf, EmptySettingsZipEmbedsNothing)
{
    makeFixturePdf(prepress, {.pages = {""}});
    settings.inclsettings = true;
    // In spite of its name this is the error callback, which drops what it is told. The empty zip
    // comes from the lambda in the call below, which is why this test does not use run.
    auto noZip = [](const std::string&, const std::optional<std::string>&, const qs::ErrorOptions&) {};
    EXPECT_TRUE(qs::procpdf(
                    tex, pdf, "Screen", noZip, [] { return std::string(); }, settings)
                    .empty());
    EXPECT_FALSE(fs::exists(prepress)); // still delivered
    expectQpdfCheckPasses(pdf);
    // Nothing embedded reads back as no value, not as an empty string.
    EXPECT_EQ(qs::getPDFconfig(pdf), std::nullopt);
}

namespace {

// Steps that record how they were called and pass the document on.
struct RecordingSteps {
    // Kept in the order of the calls, so index 0 is the first document that was converted.
    std::vector<std::pair<std::string, qs::ColourSettings>> colours;
    std::vector<qs::SignatureSettings> impositions;

    // The functions hold a pointer to this object, so it must stay where it is and outlive the run
    // that uses them.
    qs::FinishSteps steps()
    {
        qs::FinishSteps s;
        s.colour = [this](qs::PdfDoc d, const std::string& c, const qs::ColourSettings& cs) {
            colours.emplace_back(c, cs);
            return d;
        };
        s.impose = [this](qs::PdfDoc d, const qs::SignatureSettings& sig) {
            impositions.push_back(sig);
            return d;
        };
        return s;
    }
};

} // namespace

// The finished file is named after the first step that runs: CMYK with 4 pages per spread gives
// "_cmyk" although imposition runs too, while Screen with 2 has imposition alone and gives "_2up".
TEST_F(ProcPdf, SuffixNamesTheFirstStep)
{
    struct Case {
        std::string format;
        int perSpread;
        bool inclSettings;
        std::optional<std::string> colour; // step called
        std::string suffix;                // "" : no finished entry
    };
    // Transparent shares the cmyk step and Digital goes to rgbx4. A format without a rule of its
    // own is put in lower case and used as it is, blank included: "Fancy Mode" gives the step
    // "fancy mode" and the suffix "_fancy mode".
    const std::vector<Case> cases = {
        {"CMYK", 4, true, "cmyk", "_cmyk"},
        {"Transparent", 1, false, "cmyk", "_cmyk"},
        {"Digital", 1, false, "rgbx4", "_rgbx4"},
        {"Gray", 1, false, "gray", "_gray"},
        {"Screen", 2, true, std::nullopt, "_2up"},
        {"Screen", 1, true, std::nullopt, ""},
        {"Fancy Mode", 1, false, "fancy mode", "_fancy mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.perSpread));
        // Clears what the case before delivered, so that no check passes on an old file. The
        // Default folder stays, since the prepress file is written there.
        for (auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                fs::remove(e.path());
        makeFixturePdf(prepress, {.pages = {"", ""}});
        settings.pgsperspread = c.perSpread;
        settings.inclsettings = c.inclSettings;
        RecordingSteps rec;
        const Result res = run(c.format, rec.steps());

        // The blank at the start of " Finished" is part of the key.
        if (c.suffix.empty())
            EXPECT_TRUE(res.empty());
        else
            EXPECT_EQ(res, (Result{{" Finished", sibling(c.suffix)}}));
        // For the case without a suffix this is the delivered file itself.
        expectQpdfCheckPasses(sibling(c.suffix));
        EXPECT_TRUE(fs::exists(pdf)); // the delivered name keeps the unconverted PDF
        EXPECT_EQ(qs::getPDFconfig(sibling(c.suffix)).has_value(), c.inclSettings);
        // An assertion, so that the record at index 0 is not read from an empty list.
        ASSERT_EQ(rec.colours.size(), c.colour ? 1u : 0u);
        if (c.colour) {
            EXPECT_EQ(rec.colours[0].first, *c.colour);
            // The highlight records are looked for beside the TeX file, under its stem.
            EXPECT_EQ(rec.colours[0].second.parlocs, dir / "Default" / "prj_Default_JHN_quir.parlocs");
        }
        EXPECT_EQ(rec.impositions.size(), c.perSpread > 1 ? 1u : 0u);
    }
}

TEST_F(ProcPdf, StepSettings)
{
    makeFixturePdf(prepress, {.pages = {"cover", ""}});
    settings.cover = true;
    // The parts of the colour are divided by 256, as the checks below show: 128 gives exactly 0.5
    // and 64 gives 0.25, where 255 as divisor would give about 0.502 and fail.
    settings.spotcolor = "rgb(128, 0, 64)";
    // A percentage: 5 reaches the colour step as a range of 0.05.
    settings.spottolerance = 5;
    settings.pgsperspread = 8;
    settings.sheetsize = "11in, 17in";
    settings.sheetsinsigntr = 3;
    // In millimetres: 2 * 72 / 25.4 is about 5.67 points.
    settings.foldcutmargin = 2;
    settings.ifrtl = true;
    settings.cropmarks = true;
    RecordingSteps rec;
    const Result res = run("Spot", rec.steps());
    // Eight pages per spread are imposed as well, but the spot step comes first and gives the
    // name. The cover keeps its own entry.
    EXPECT_EQ(res, (Result{{"cover", sibling("_cover")}, {" Finished", sibling("_spot")}}));

    // The cover goes through the CMYK step on copies of shared objects, the
    // main document through the spot step with the job's highlight records.
    ASSERT_EQ(rec.colours.size(), 2u);
    EXPECT_EQ(rec.colours[0].first, "cmyk");
    EXPECT_TRUE(rec.colours[0].second.copy);
    EXPECT_EQ(rec.colours[0].second.parlocs, std::nullopt);
    EXPECT_EQ(rec.colours[1].first, "spot");
    EXPECT_FALSE(rec.colours[1].second.copy);
    EXPECT_DOUBLE_EQ(rec.colours[1].second.color[0], 0.5);
    EXPECT_DOUBLE_EQ(rec.colours[1].second.color[2], 0.25);
    EXPECT_DOUBLE_EQ(rec.colours[1].second.range, 0.05);

    ASSERT_EQ(rec.impositions.size(), 1u);
    const auto& sig = rec.impositions[0];
    EXPECT_EQ(sig.pgsperspread, 8);
    // PDF points, 72 to the inch.
    EXPECT_DOUBLE_EQ(sig.sheetwidth, 11 * 72.0);
    EXPECT_DOUBLE_EQ(sig.sheetheight, 17 * 72.0);
    EXPECT_EQ(sig.sheetsinsigntr, 3);
    EXPECT_DOUBLE_EQ(sig.foldmargin, 2 * 72 / 25.4);
    EXPECT_TRUE(sig.rtl);
    EXPECT_TRUE(sig.cropmarks);
    EXPECT_FALSE(sig.foldfirst);
}

TEST_F(ProcPdf, FailuresLeaveThePrepressFileAndReport)
{
    makeFixturePdf(prepress, {.pages = {"cover", ""}});
    // A failure answers so, naming the prepress file it leaves.
    const std::map<std::string, fs::path> failed{{std::string(qs::kFinishFailed), prepress}};
    settings.cover = true;
    settings.pgsperspread = 4;
    qs::FinishSteps overflow;
    // The type of the exception selects the title and the advice in the main text; its message
    // becomes the secondary text.
    overflow.impose = [](qs::PdfDoc, const qs::SignatureSettings&) -> qs::PdfDoc {
        throw qs::SignatureOverflow("Margin (10.00 pt x 12.00 pt) less than folding margin 14.23 pt");
    };
    EXPECT_EQ(run("Screen", overflow), failed);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Try adjusting the output paper size to account for the number of pages you want");
    EXPECT_EQ(errors[0].secondary, "Margin (10.00 pt x 12.00 pt) less than folding margin 14.23 pt");
    EXPECT_EQ(errors[0].opts.title, "Paper Size Error");
    EXPECT_TRUE(errors[0].opts.threaded);
    EXPECT_TRUE(fs::exists(prepress));
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(sibling("_4up")));
    EXPECT_TRUE(fs::exists(sibling("_cover"))); // written before the failure

    errors.clear();
    qs::FinishSteps bad;
    // Throws for the step "gray" and passes on the document for other names. PdfValueError takes
    // the same way as the overflow: one error with the exception's message, and the prepress file
    // kept.
    bad.colour = [](qs::PdfDoc d, const std::string& c, const qs::ColourSettings&) -> qs::PdfDoc {
        if (c == "gray")
            throw qs::PdfValueError("bad number 1.2.3");
        return d;
    };
    EXPECT_EQ(run("Gray", bad), failed);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].secondary, "bad number 1.2.3");
    EXPECT_TRUE(fs::exists(prepress));
    EXPECT_FALSE(fs::exists(sibling("_gray")));

    // Settings imposition cannot work with fail with a message, before
    // anything is imposed: a sheet size without two dimensions, pages per
    // side other than 2, 4 or 8.
    for (const auto& [sheet, perSide] :
         std::vector<std::pair<std::string, int>>{{"210mm", 4}, {"210mm, A4", 4}, {"210mm, 297mm", 3}}) {
        errors.clear();
        settings.sheetsize = sheet;
        settings.pgsperspread = perSide;
        // The step that throws is still passed in. If imposition were reached, the error would
        // carry the advice for an overflow and not the text expected below.
        EXPECT_EQ(run("Screen", overflow), failed);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].opts.title, "Paper Size Error");
        // The title is the same as for an overflow, so the text tells them apart: it quotes the
        // sheet size as given or, for 3 pages per side, names the numbers allowed.
        EXPECT_NE(errors[0].text.find(perSide == 3 ? "2, 4 or 8" : sheet), std::string::npos) << errors[0].text;
        EXPECT_TRUE(fs::exists(prepress));
    }

    fs::remove(prepress);
    // The last row left the refused value 3; with 1 no imposition is asked for. The cover still
    // is, so there is work to do and the missing file has to be opened.
    settings.pgsperspread = 1;
    EXPECT_THROW(run("Screen"), std::exception); // an unreadable prepress file goes to the caller
}

TEST_F(ProcPdf, CategoryThatIsNoFileNameStaysInTheMainDocument)
{
    // In a PDF name #2F stands for a slash, so this category reads a/../../x and, put into a file
    // name, would lead out of the folder. Its page, number 2, stays in the main document while the
    // map page is still split off.
    makeFixturePdf(prepress, {.pages = {"", "a#2F..#2F..#2Fx", "map"}});
    settings.burst = true;
    EXPECT_EQ(run("Screen"), (Result{{"map", sibling("_map")}}));
    EXPECT_EQ(pageNumbers(pdf), (std::vector<int>{1, 2}));
}

TEST(FinishSettings, ReadFromTheViewWithDefaults)
{
    FakeView view;
    qs::FinishSettings d = qs::finishSettings(view);
    EXPECT_EQ(d.spotcolor, "rgb(0, 0, 0)");
    EXPECT_EQ(d.spottolerance, 1);
    EXPECT_EQ(d.pgsperspread, 1);
    EXPECT_EQ(d.sheetsize, "210mm, 297mm (A4)");
    EXPECT_FALSE(d.inclsettings || d.burst || d.cover || d.ifrtl || d.cropmarks || d.foldfirst);
    // Fourteen digits and a Z, the form of 20240102030405Z.
    EXPECT_EQ(d.date.size(), 15u); // now, in UTC
    EXPECT_EQ(qs::outputFormat(view), "Screen");

    // The values come as text, whole number, floating-point number or boolean, and the settings
    // must accept each of these: "7" and 2 both become integers, "True" and true both switch on.
    view.values = {{"col_spotColor", "rgb(10, 20, 30)"},
                   {"s_spotColorTolerance", "7"},
                   {"fcb_pagesPerSpread", "4"},
                   {"ecb_sheetSize", "11in, 17in"},
                   {"s_sheetsPerSignature", 2},
                   {"s_foldCutMargin", 3.0},
                   {"c_foldFirst", true},
                   {"c_inclSettingsInPDF", "True"},
                   {"c_cropmarks", true},
                   {"fcb_textDirection", "rtl"},
                   {"_pdfdate", "20240102030405Z"},
                   {"c_extractInserts", true},
                   {"c_makeCoverPage", true},
                   {"fcb_outputFormat", "CMYK"}};
    qs::FinishSettings s = qs::finishSettings(view);
    EXPECT_EQ(s.spotcolor, "rgb(10, 20, 30)");
    EXPECT_EQ(s.spottolerance, 7);
    EXPECT_EQ(s.pgsperspread, 4);
    EXPECT_EQ(s.sheetsize, "11in, 17in");
    EXPECT_EQ(s.sheetsinsigntr, 2);
    EXPECT_EQ(s.foldcutmargin, 3);
    EXPECT_TRUE(s.inclsettings && s.burst && s.cover && s.ifrtl && s.cropmarks && s.foldfirst);
    EXPECT_EQ(s.date, "20240102030405Z");
    EXPECT_EQ(qs::outputFormat(view), "CMYK");
}

// Sheet sizes in PDF points ("pt" is a TeX point); a text without two
// dimensions gives nothing, so that the print can say so.
TEST(SheetSize, PartsWithUnits)
{
    // Points in a millimetre, about 2.835, so 210mm is about 595.28 points.
    const double mm = 72 / 25.4;
    // 72.27 TeX points make an inch, which is 72 PDF points. Text after the second dimension, such
    // as "(A4)", is ignored, but the first two parts must both be dimensions: "A4, 297mm, 5mm"
    // fails although it holds two. Zero is refused too.
    const std::vector<std::pair<std::string, std::optional<std::array<double, 2>>>> cases = {
        {"210mm, 297mm (A4)", std::array<double, 2>{210 * mm, 297 * mm}},
        {" 8.5in,11 in", std::array<double, 2>{8.5 * 72, 11 * 72}},
        {"72.27pt, 1in", std::array<double, 2>{72, 72}},
        {"600pt, wide", std::nullopt},
        {"A4, 297mm, 5mm", std::nullopt},
        {"0mm, 297mm", std::nullopt},
        {"210mm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        auto got = qs::sheetSize(text);
        // Stops here if one has a value and the other has not, so the comparison below does not
        // read an empty optional.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) {
            EXPECT_DOUBLE_EQ((*got)[0], (*want)[0]);
            EXPECT_DOUBLE_EQ((*got)[1], (*want)[1]);
        }
    }
}

TEST_F(ProcPdf, MarksWrittenThroughXdvipdfmx)
{
    // The marks as the TeX macros leave them on pages, through the real
    // XeTeX and xdvipdfmx.
    auto mark = [](const std::string& cat) {
        // @thispage is the page being written, so the mark lands in the dictionary of the page
        // whose text it stands with.
        return "\\special{pdf:put @thispage << /PieceInfo << /quireset << /LastModified (D:20240101000000Z) "
               "/Private << /Insertion /" +
               cat + " >> >> >> >>}";
    };
    // Each \eject ends a page: a cover, a plain page, a map and another plain page.
    const std::string texText = mark("cover") + "Cover\\vfill\\eject\nOne\\vfill\\eject\n" + mark("map") +
                                "Map\\vfill\\eject\nTwo\\vfill\\eject\n\\bye\n";
    qs::writeFileAtomic(tex, texText);
    qs::RunOptions opts;
    opts.cwd = tex.parent_path();
    opts.errors = qs::RunOptions::Errors::Merge;
    // With -no-pdf XeTeX stops at the XDV file, which the next call turns into the prepress file.
    // Both run in the print folder, hence the bare file names.
    const auto xe = qs::call({"xetex", "-no-pdf", "-interaction=nonstopmode", tex.filename().string()}, opts);
    ASSERT_EQ(xe.status, 0) << xe.output;
    const auto dvipdf = qs::call(
        {"xdvipdfmx", "-q", "-o", prepress.filename().string(), tex.filename().replace_extension(".xdv").string()},
        opts);
    ASSERT_EQ(dvipdf.status, 0) << dvipdf.output;

    settings.cover = true;
    settings.burst = true;
    settings.inclsettings = true;
    settings.date = "20240102030405Z";
    EXPECT_EQ(run("Screen"), (Result{{"cover", sibling("_cover")}, {"map", sibling("_map")}}));
    for (const auto& f : {pdf, sibling("_cover"), sibling("_map")})
        expectQpdfCheckPasses(f);
    // The four pages must add up again: 2 in the main document and 1 in each split file.
    for (const auto& [f, n] :
         std::vector<std::pair<fs::path, int>>{{pdf, 2}, {sibling("_cover"), 1}, {sibling("_map"), 1}}) {
        QPDF in;
        in.processFile(f.c_str());
        EXPECT_EQ(in.getAllPages().size(), static_cast<std::size_t>(n)) << f;
    }
    EXPECT_EQ(qs::getPDFconfig(pdf), settingsZip());
}
