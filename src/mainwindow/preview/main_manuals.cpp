// qs_manuals DATADIR OUTDIR: makes the two reference manuals the preview
// shows, "OrnamentsCatalogue.pdf" (the decorations of the data folder and the
// motifs of the borders of ornaments, drawn,
// with the settings that place them) and "QuiresetTechRef.pdf" (every
// setting of the window: label, widget id, configuration keys, default and
// range), from the data folder's files. Run by the build into the build
// folder; headless (poppler-glib, cairo, pango).
#include "core/settingswidgets.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/files/fileio.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <poppler.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds two PDF manuals from the data folder and reports success by the exit code. main runs
// catalogue and then techref, each of which writes through a Doc, a cairo PDF surface with a
// cursor y that moves down the page. Entries are measured with draw set to false, given room by
// need, drawn at y, and then y is advanced by the caller. A missing decoration or motif is named
// on stderr and the rest of the catalogue still runs, but its false result skips techref and has
// both files removed.
constexpr double kPageW = 595.28, kPageH = 841.89, kMargin = 56;
constexpr const char* kSans = "DejaVu Sans";

std::string esc(const std::string& s)
{
    // Strings from the data files end up in Pango markup, where a bare "&" or "<" would break the
    // parsing. The returned copy belongs to the caller and is freed here.
    gchar* e = g_markup_escape_text(s.c_str(), -1);
    std::string out = e;
    g_free(e);
    return out;
}

// A PDF of A4 pages written top to bottom, with a running foot.
class Doc {
public:
    Doc(const fs::path& file, const std::string& title) : title_(title)
    {
        surface_ = cairo_pdf_surface_create(file.c_str(), kPageW, kPageH);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Quireset");
        cr_ = cairo_create(surface_);
        y = kMargin;
    }
    ~Doc()
    {
        // newPage closes a page only when another follows, so the last one gets its foot and is
        // emitted here.
        foot();
        cairo_show_page(cr_);
        cairo_destroy(cr_);
        // Finishing the surface writes out what is left, so the status is read after it and before
        // the surface is destroyed.
        cairo_surface_finish(surface_);
        const bool ok = cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface_);
        if (!ok)
            std::cerr << "qs_manuals: could not write " << title_ << "\n";
    }
    // A copy would share the cairo objects, and both destructors would release them.
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    cairo_t* cr() { return cr_; }

    // Lays out Pango markup in a column; gives its height. Drawn unless
    // measuring.
    double text(const std::string& markup, double x, double width, double size, bool draw = true, double atY = -1)
    {
        PangoLayout* l = pango_cairo_create_layout(cr_);
        PangoFontDescription* fd = pango_font_description_from_string(kSans);
        // Pango counts in units of 1/1024 point: size 9 becomes 9216, and the measured height is
        // divided by the same scale at the end.
        pango_font_description_set_size(fd, static_cast<int>(size * PANGO_SCALE));
        pango_layout_set_font_description(l, fd);
        pango_font_description_free(fd);
        pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
        // Breaks inside a word when it is wider than the column, so long ids and file names stay
        // within it.
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_markup(l, markup.c_str(), -1);
        int w = 0, h = 0;
        pango_layout_get_size(l, &w, &h);
        if (draw) {
            cairo_set_source_rgb(cr_, 0, 0, 0);
            // A negative atY stands for the cursor. Drawing does not move y; the caller adds the
            // returned height.
            cairo_move_to(cr_, x, atY < 0 ? y : atY);
            pango_cairo_show_layout(cr_, l);
        }
        g_object_unref(l);
        return static_cast<double>(h) / PANGO_SCALE;
    }
    // A paragraph across the text width; a new page first when it would not
    // fit.
    void para(const std::string& markup, double size, double after = 6)
    {
        const double h = text(markup, kMargin, kPageW - 2 * kMargin, size, false);
        need(h);
        text(markup, kMargin, kPageW - 2 * kMargin, size);
        y += h + after;
    }
    void need(double h)
    {
        // The lower limit is 841.89 - 56 = 785.89: with y at 700 a block of 80 stays on the page
        // and one of 90 starts a new one.
        if (y + h > kPageH - kMargin)
            newPage();
    }
    void newPage()
    {
        // The foot must come before the page is emitted and before the number goes up, or it would
        // land on the next page or carry its number.
        foot();
        cairo_show_page(cr_);
        ++page_;
        y = kMargin;
    }
    void rule()
    {
        cairo_set_source_rgb(cr_, 0.6, 0.6, 0.6);
        cairo_set_line_width(cr_, 0.5);
        cairo_move_to(cr_, kMargin, y);
        cairo_line_to(cr_, kPageW - kMargin, y);
        cairo_stroke(cr_);
        y += 4;
    }

    // The cursor, in points from the top of the page. It is public because callers that set
    // columns side by side advance it themselves.
    double y;

private:
    void foot()
    {
        // Drawn at a fixed 803.89, below the 785.89 that need keeps free for text, and without
        // touching y.
        text("<span foreground=\"#555555\">" + esc(title_) + " \u2014 " + std::to_string(page_) + "</span>", kMargin,
             kPageW - 2 * kMargin, 7, true, kPageH - kMargin + 18);
    }
    std::string title_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    int page_ = 1;
};

// The name and purpose of each kind of decoration the style files place.
const std::map<std::string, std::pair<std::string, std::string>>& decorationNames()
{
    // Looked up by the attr of a border row; catalogue falls back to the bare attr and no purpose
    // when a row has no entry here.
    static const std::map<std::string, std::pair<std::string, std::string>> m = {
        {"pageborder", {"Page border", "Framed around every page of the text (or its text block)."}},
        {"sectionheader", {"Section head border", "Drawn behind each section heading, stretched to the column."}},
        {"endofbook", {"End of book decoration", "Set once after the last verse of every book."}},
        {"versedecorator", {"Verse number ornament", "Drawn behind each verse number, scaled and shifted."}},
    };
    return m;
}

// Draws page 1 of a PDF into a box of at most w by h points at (x, y);
// gives the height used.
double drawPdf(cairo_t* cr, const fs::path& pdf, double x, double y, double w, double h)
{
    GError* err = nullptr;
    // The URI can be made only from an absolute path. If this step fails, uri is null, doc stays
    // null, and err tells the reason for either step.
    gchar* uri = g_filename_to_uri(fs::absolute(pdf).c_str(), nullptr, &err);
    PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, &err) : nullptr;
    g_free(uri);
    if (!doc) {
        std::cerr << "qs_manuals: " << pdf.string() << ": " << (err ? err->message : "not readable") << "\n";
        if (err)
            g_error_free(err);
        // Zero height tells catalogue that nothing was drawn.
        return 0;
    }
    PopplerPage* page = poppler_document_get_page(doc, 0);
    double pw = 0, ph = 0;
    poppler_page_get_size(page, &pw, &ph);
    // The smallest factor keeps the proportions and the whole page in the box, with 4 as the limit
    // for tiny pictures. A page of 100 by 50 in a box of 200 by 120 gives min(2, 2.4, 4) = 2 and a
    // used height of 100.
    const double scale = std::min({w / pw, h / ph, 4.0});
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 0.5);
    // Drawn before the scaling, so the line stays half a point wide. Set a quarter point outside,
    // its inner edge just meets the picture.
    cairo_rectangle(cr, -0.25, -0.25, pw * scale + 0.5, ph * scale + 0.5);
    cairo_stroke(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render_for_printing(page, cr);
    // Brings back the page's own coordinates and colour for the text that follows.
    cairo_restore(cr);
    g_object_unref(page);
    g_object_unref(doc);
    return ph * scale;
}

// A motif of the borders of ornaments: PDF path operators in the unit
// square (m, l, c, h, f, f*), drawn size points wide with its top left at x,
// y.
void drawMotif(cairo_t* cr, const std::string& path, double x, double y, double size)
{
    // Operands come before their operator, so numbers collect here until an operator takes them.
    std::vector<double> nums;
    // The motif's y grows upwards and cairo's downwards, hence 1 - y. With x 56, y 100 and size
    // 14, the point (0.5, 1) lands at (63, 100), the middle of the top edge.
    auto at = [&](std::size_t i) { return std::pair{x + nums[i] * size, y + (1 - nums[i + 1]) * size}; };
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
    for (const std::string& w : inkstave::splitWs(path)) {
        const std::string t(inkstave::trim(w));
        if (t.empty())
            continue;
        if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.' || t[0] == '-') {
            nums.push_back(std::stod(t));
            continue;
        }
        // Each drawing operator takes its operands from the end of nums; with too few of them it
        // matches no branch and is passed over.
        if (t == "m" && nums.size() >= 2) {
            const auto [px, py] = at(nums.size() - 2);
            cairo_move_to(cr, px, py);
        } else if (t == "l" && nums.size() >= 2) {
            const auto [px, py] = at(nums.size() - 2);
            cairo_line_to(cr, px, py);
        } else if (t == "c" && nums.size() >= 6) {
            const std::size_t b = nums.size() - 6;
            const auto [x1, y1] = at(b);
            const auto [x2, y2] = at(b + 2);
            const auto [x3, y3] = at(b + 4);
            cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
        } else if (t == "h")
            cairo_close_path(cr);
        else if (t == "f" || t == "f*") {
            // "f" fills by the winding rule and "f*" by even-odd, which leaves holes where
            // outlines overlap. Filling also clears the path, so the next outline starts afresh.
            cairo_set_fill_rule(cr, t == "f" ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill(cr);
        }
        // Any operator, known or not, uses up the numbers before it.
        nums.clear();
    }
    // cairo_restore does not bring back the path, so an outline left unfilled would join the next
    // drawing.
    cairo_new_path(cr);
    cairo_restore(cr);
}

bool catalogue(const fs::path& data, const fs::path& out)
{
    // Failures are noted here and the loop goes on, so one run can name several missing
    // decorations.
    bool ok = true;
    Doc d(out, "Ornaments Catalogue");
    d.para("<b>Ornaments Catalogue</b>", 22, 4);
    d.para("The decorations Quireset ships in its data folder, as the print places them, with the file name, the "
           "setting that switches each on and the configuration key (section/option of quireset.cfg) that holds "
           "its file. Each can be replaced by a PDF of your own on the Tabs+Borders page.",
           10, 14);
    d.rule();
    d.y += 8;
    for (const qs::BorderRow& b : qs::borders()) {
        const std::string file = b.dflt;
        // Only rows whose default is a PDF have a picture to show. The length is tested first
        // because size() - 4 would wrap round on a shorter name.
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".pdf") != 0)
            continue;
        const fs::path pdf = data / file;
        std::error_code ec;
        if (!fs::is_regular_file(pdf, ec)) {
            std::cerr << "qs_manuals: the decoration " << pdf.string() << " is missing\n";
            ok = false;
            continue;
        }
        auto n = decorationNames().find(b.attr);
        const std::string name = n == decorationNames().end() ? b.attr : n->second.first;
        const std::string what = n == decorationNames().end() ? std::string() : n->second.second;
        // The page border's box has the shape of an A4 page: 200 / 595.28 = 0.336, which makes the
        // picture about 282.9 high.
        const double boxW = 200, boxH = b.attr == std::string("pageborder") ? 283 : 120;
        // The picture's height decides the room the entry needs.
        double pw = 0, ph = 0;
        {
            gchar* uri = g_filename_to_uri(fs::absolute(pdf).c_str(), nullptr, nullptr);
            if (PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, nullptr) : nullptr) {
                PopplerPage* p = poppler_document_get_page(doc, 0);
                poppler_page_get_size(p, &pw, &ph);
                g_object_unref(p);
                g_object_unref(doc);
            }
            g_free(uri);
        }
        // Must stay the same formula as in drawPdf, or the room reserved would differ from the
        // height drawn. For an unreadable file ph is 0, and the text alone sets the height.
        const double scale = pw > 0 && ph > 0 ? std::min({boxW / pw, boxH / ph, 4.0}) : 1;
        const std::string markup = "<b>" + esc(name) + "</b>\n" + esc(what) + "\n\n<tt>" + esc(file) +
                                   "</tt>\nSetting: <tt>" + esc(b.widget) + "</tt>\nKey: <tt>" + esc(b.key) +
                                   "</tt>\nSize: " + std::to_string(static_cast<int>(std::lround(pw))) + " \u00d7 " +
                                   std::to_string(static_cast<int>(std::lround(ph))) + " pt";
        // The text column starts 24 points right of the picture box and is 259.28 wide.
        const double textH = d.text(markup, kMargin + boxW + 24, kPageW - 2 * kMargin - boxW - 24, 9, false);
        const double h = std::max(ph * scale, textH);
        // The extra 20 keeps the closing rule on the same page as its entry.
        d.need(h + 20);
        if (drawPdf(d.cr(), pdf, kMargin, d.y, boxW, boxH) <= 0)
            ok = false;
        d.text(markup, kMargin + boxW + 24, kPageW - 2 * kMargin - boxW - 24, 9);
        d.y += h + 12;
        d.rule();
        d.y += 8;
    }
    // The verse mark drawn from the font rather than a file.
    const std::string ayah = "<b>Ayah verse mark</b>\nThe end-of-verse sign U+06DD of the Arabic script around the "
                             "verse number, from the text's own font (setting <tt>r_decorator</tt>, choice "
                             "\u201cAyah\u201d; key <tt>fancy/versedecoratortype</tt>).";
    // At least 70 points, as the sample at the left is drawn at 36 points and may be taller than
    // the text.
    const double h = std::max(70.0, d.text(ayah, kMargin + 224, kPageW - 2 * kMargin - 224, 9, false));
    d.need(h + 12);
    // The sign stands before the digits it encloses, here 12 and 3 in Arabic-Indic figures. The
    // size in the markup overrides the 12 passed to text.
    d.text("<span font_family=\"Scheherazade\" size=\"36pt\">\u06dd\u0661\u0662 \u06dd\u0663</span>", kMargin + 20, 200,
           12);
    d.text(ayah, kMargin + 224, kPageW - 2 * kMargin - 224, 9);
    d.y += h;
    d.rule();
    d.y += 8;
    // The motifs of the borders of ornaments, drawn from the macros' paths.
    const std::string orn = qs::readFileBytes(data / "qsx2pdf" / "ornaments.tex");
    const char* names[] = {"Diamonds", "Dots", "Squares", "Hearts", "Leaves", "Crosses", "Flowers", "Stars"};
    d.need(30);
    // The right side runs first, so the text is drawn at the old y and the cursor then moves past
    // it.
    d.y += d.text("<b>Borders of ornaments</b>\nThe motifs of a box's or the text border's band (border style "
                  "\u201cornaments\u201d, <tt>fcb_sbBorderOrnament</tt>; key <tt>BorderRef</tt> of the box style) "
                  "and of the front cover's border (<tt>fcb_coverBorder</tt>), as many whole motifs a side as fit, "
                  "each as large as the border is thick.",
                  kMargin, kPageW - 2 * kMargin, 9) +
           8;
    for (int i = 1; i <= 8; ++i) {
        // The closing "\endcsname{" right after the number keeps motif 1 from matching a motif 10.
        // The path runs to the next "}", so a motif must not hold braces of its own.
        const std::string at = "orn@motif@" + std::to_string(i) + "\\endcsname{";
        const auto from = orn.find(at);
        // A failed first search is passed on, so one test of "to" covers both.
        const auto to = from == std::string::npos ? from : orn.find('}', from);
        if (to == std::string::npos) {
            std::cerr << "qs_manuals: ornament " << i << " is missing from ornaments.tex\n";
            ok = false;
            continue;
        }
        const std::string path = orn.substr(from + at.size(), to - from - at.size());
        d.need(30);
        // Twelve copies of 14 points, 16 apart, end at 56 + 176 + 14 = 246, clear of the caption
        // at 266.
        for (int k = 0; k < 12; ++k)
            drawMotif(d.cr(), path, kMargin + k * 16.0, d.y, 14);
        d.text("<b>" + std::to_string(i) + " " + names[i - 1] + "</b>  (<tt>BorderRef " + std::to_string(i) + "</tt>)",
               kMargin + 210, kPageW - 2 * kMargin - 210, 9);
        d.y += 24;
    }
    return ok;
}

// Gathers the keys by widget id first, then walks the table page by page. It has no false result;
// a failure can reach main only as an exception.
bool techref(const fs::path& data, const fs::path& out)
{
    const qs::SettingsWidgets table =
        qs::SettingsWidgets::parse(qs::readFileBytes(data / "ui" / "settings.tsv"), "ui/settings.tsv");
    // Widget id -> the configuration keys it is stored under (keys ending
    // "_" live only in the TeX model).
    std::map<std::string, std::vector<std::string>> keys;
    inkstave::forEachDataLine(qs::readFileBytes(data / "modelmap.tsv"), [&](std::string_view line, int) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos)
            return;
        const std::string key(line.substr(0, tab));
        std::string_view rest = line.substr(tab + 1);
        // The id is the second column; without a further tab it runs to the end of the line.
        const std::string wid(rest.substr(0, rest.find('\t')));
        // The emptiness test must come before back(). Several keys may share one widget, and they
        // keep the order of the file.
        if (!wid.empty() && !key.empty() && key.back() != '_')
            keys[wid].push_back(key);
    });
    Doc d(out, "Quireset Technical Reference");
    d.para("<b>Quireset Technical Reference</b>", 22, 4);
    d.para("Every setting of the window, page by page: the label it carries, its widget id (which the settings search "
           "and the configuration files use), the configuration keys under which quireset.cfg stores it, its "
           "starting value and its range or choices. A print without the window starts from the same values.",
           10, 6);
    d.para("Widget ids begin with the kind of control: <tt>c_</tt> a check box, <tt>s_</tt> a number, <tt>t_</tt> a "
           "text, <tt>fcb_</tt>/<tt>ecb_</tt> a list, <tt>r_</tt> a choice of buttons, <tt>col_</tt> a colour, "
           "<tt>btn_</tt> a file or font chooser.",
           10, 14);
    // Two columns: ids from 56 to 206, then a gap of 8, and the rest from 214 with a width of
    // 325.28.
    const double idX = kMargin, idW = 150, restX = kMargin + 158, restW = kPageW - kMargin - restX;
    for (const std::string& page : table.pages()) {
        // Asks for 60 points so that a page heading is not left alone at the foot of a page.
        d.need(60);
        d.y += 6;
        d.para("<b>" + esc(page) + "</b>", 14, 2);
        d.rule();
        for (const qs::SettingsWidget& w : table.rows()) {
            if (w.page != page)
                continue;
            std::string rest = "<b>" + esc(w.label) + "</b>";
            if (auto k = keys.find(w.id); k != keys.end()) {
                rest += "\nKey: ";
                for (std::size_t i = 0; i < k->second.size(); ++i)
                    rest += (i ? ", " : "") + std::string("<tt>") + esc(k->second[i]) + "</tt>";
            }
            if (!w.dflt.empty())
                rest += "\nDefault: " + esc(w.dflt);
            // No line break goes before it, so the range follows the default on the same line.
            if (w.klass == "GtkSpinButton")
                rest += "   Range: " + esc(qs::f2s(w.lower)) + " to " + esc(qs::f2s(w.upper));
            if (!w.choices.empty()) {
                rest += "\nChoices: ";
                // The value is what is stored; the label follows in brackets only where it
                // differs.
                for (std::size_t i = 0; i < w.choices.size(); ++i)
                    rest += (i ? ", " : "") + esc(w.choices[i].value) +
                            (w.choices[i].label != w.choices[i].value ? " (" + esc(w.choices[i].label) + ")" : "");
            }
            const std::string idm = "<tt>" + esc(w.id) + "</tt>";
            // The taller column decides the height, and both are drawn from the same y.
            const double h = std::max(d.text(idm, idX, idW, 8, false), d.text(rest, restX, restW, 8, false));
            d.need(h);
            d.text(idm, idX, idW, 8);
            d.text(rest, restX, restW, 8);
            d.y += h + 4;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 marks wrong arguments, 1 a failed build of the manuals and 0 success.
    if (argc != 3) {
        std::cerr << "usage: qs_manuals DATADIR OUTDIR\n";
        return 2;
    }
    const fs::path data = argv[1], out = argv[2];
    try {
        fs::create_directories(out);
        // Each Doc is closed when its function returns, so the files are complete before any
        // removal. After a failed catalogue techref does not run.
        const bool ok = catalogue(data, out / "OrnamentsCatalogue.pdf") && techref(data, out / "QuiresetTechRef.pdf");
        if (!ok) {
            // No half-made manual stays for the build to take as made.
            fs::remove(out / "OrnamentsCatalogue.pdf");
            // Removing a file that was never made is no error for fs::remove.
            fs::remove(out / "QuiresetTechRef.pdf");
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "qs_manuals: " << e.what() << "\n";
        return 1;
    }
}
