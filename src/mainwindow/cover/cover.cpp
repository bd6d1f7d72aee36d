// The Cover tab: the spine width from the page count and the paper, the
// spread preview, and the cover generator dialog that sets the cover's box
// and title styles and writes the cover texts into the front matter.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/stylelist.h"
#include "services/colours.h"
#include "services/dimension.h"
#include "services/files/xdvinfo.h"
#include "services/i18n.h"
#include "services/styles/styleditor.h"
#include "typeset/pagegeometry.h"
#include "ui/dialogs.h"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace qs {

// Turns the spine angle into the style's Rotation value by exact text match: "90" gives "l", both
// "270" and "-90" give "r". Anything else, an empty string included, gives "F".
std::string window::spineRotation(const std::string& angle)
{
    if (angle == "90")
        return "l";
    if (angle == "270" || angle == "-90")
        return "r";
    return "F";
}

// Scales the spine so that a full page width would be 180 pixels. A 12 mm spine beside a 148 mm
// page gives 12 * 180 / 148 = 14.59, cut to 14 pixels.
int window::spinePreviewWidth(double spineMM, const std::string& pagesize)
{
    // The page width is what stands before the first comma or x: "148mm, 210mm" leaves "148mm". A
    // text with neither is taken whole.
    std::string w = pagesize.substr(0, pagesize.find_first_of(",xX"));
    double pageMM = 148;
    try {
        if (!w.empty())
            pageMM = convert2mm(w);
    } catch (const std::exception&) {
    }
    // A zero width would divide by zero and a negative one would flip the sign, so both fall back
    // to 148, as does a text that convert2mm throws on.
    if (pageMM <= 0)
        pageMM = 148;
    // A strong negative adjustment can make the spine negative; it is held at 0, because the
    // toolkit reads a size request of -1 as "not set".
    return std::max(0, static_cast<int>(spineMM * 180 / pageMM));
}

// The keys are the periph ids under which createCoverPeriphs stores the texts; coverPeriphIds
// lists the same four and has to change with them.
std::map<std::string, std::string> window::coverPeriphs(bool diglot)
{
    const std::string guard = diglot ? "\\zglot|\\*" : "";
    // Every text starts with a line break, then the guard on a line of its own, which is blank
    // without a diglot, then the given lines. No line break follows the last one.
    auto text = [&](std::initializer_list<const char*> lines) {
        std::string t = "\n" + guard;
        for (const char* l : lines)
            t += std::string("\n") + l;
        return t;
    };
    return {
        {"coverfront", text({"\\periph front|id=\"coverfront\"", "\\zgap|30pt\\*", "\\mt1 \\zvar|maintitle\\*",
                             "\\mt2 \\zvar|subtitle\\*", "\\vfill", "\\endgraf"})},
        {"coverspine",
         text({"\\periph spine|id=\"coverspine\"", "\\mt2 \\zvar|maintitle\\* ~~-~~ \\zvar|subtitle\\*", "\\p"})},
        {"coverback", text({"\\periph back|id=\"coverback\"", "\\zgap|1in\\*", "\\pc ~", "\\vfill",
                            "\\zifvarset|var=\"isbn\" emptyok=\"F\"\\*", "\\ztruetext",
                            "\\esb \\cat ISBNbox\\cat* \\pc \\zISBNbarcode|var=\"isbn\" height=\"medium\"\\* \\esbe",
                            "\\zgap|10pt\\*", "\\ztruetext*"})},
        {"coverwhole", text({"\\periph spannedCover|id=\"coverwhole\"", "\\zgap|1pt\\*", "\\vfill", "\\pc ~", "\\vfill",
                             "\\endgraf"})},
    };
}

namespace {

const std::vector<std::string>& coverPeriphIds()
{
    static const std::vector<std::string> ids = {"coverfront", "coverspine", "coverback", "coverwhole"};
    return ids;
}

// Reads a style value as a number whether it is held as a double or as text. A missing, empty or
// unparsable value gives the default; std::stod reads a leading number, so "12pt" counts as 12.
double numberOr(const std::optional<StyleValue>& v, double dflt)
{
    if (!v)
        return dflt;
    if (const double* d = std::get_if<double>(&*v))
        return *d;
    try {
        const std::string t = styleValueText(*v);
        return t.empty() ? dflt : std::stod(t);
    } catch (const std::exception&) {
        return dflt;
    }
}

// An empty value counts as missing here, so callers get their default for both.
std::string textOr(const std::optional<StyleValue>& v, const std::string& dflt = {})
{
    if (!v)
        return dflt;
    const std::string t = styleValueText(*v);
    return t.empty() ? dflt : t;
}

} // namespace

// Has three outcomes: no value when there is nothing to count (no project, no books, no output
// name), 99 when the XDV file is absent or cannot be read, and otherwise the pages of the last
// typeset output.
std::optional<int> GtkViewModel::getPageCount()
{
    if (!currentProject())
        return std::nullopt;
    std::optional<std::vector<std::string>> books;
    try {
        books = getBooks(std::nullopt);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!books || books->empty())
        return std::nullopt;
    const auto names = baseTeXPDFnames();
    if (names.empty())
        return std::nullopt;
    const fs::path xdv = currentProject()->printPath(cfgid()) / (names.front() + ".xdv");
    std::error_code ec;
    // With an error code passed, a missing file or unreadable folder makes the test false instead
    // of throwing.
    if (!fs::is_regular_file(xdv, ec))
        return 99;
    try {
        return xdvigetpages(xdv);
    } catch (const std::exception&) {
        return 99;
    }
}

// A page count the user has chosen to override is left alone; otherwise coming to the tab counts
// again, since a print may have changed the number.
void GtkViewModel::onGotCoverFocus()
{
    if (loadingConfig || get("c_overridePageCount").isSet())
        return;
    showCountedPages();
}

void GtkViewModel::onOverridePageCountClicked(GtkWidget*)
{
    if (loadingConfig)
        return;
    // Unticking the override replaces the typed number by the counted one. Ticking it keeps the
    // number shown and just recomputes what depends on it.
    if (!sensiVisible("c_overridePageCount").isSet())
        showCountedPages();
    else
        onCoverSettingsChanged(nullptr);
}

void GtkViewModel::showCountedPages()
{
    // A missing count shows as 0; counting is no change of the user's.
    const auto n = getPageCount();
    set("s_totalPages", Value(n ? static_cast<double>(*n) : 0.0), -1, true, false);
    // Has to follow the line above: the spine width is worked out from s_totalPages as it stands
    // in the control.
    onCoverSettingsChanged(nullptr);
}

void GtkViewModel::onCropMarksClicked(GtkWidget*)
{
    if (loadingConfig)
        return;
    // Turning crop marks off takes both bleeds back to 0; turning them on leaves the bleeds as
    // they are.
    if (!get("c_coverCropMarks").isSet()) {
        set("s_coverBleed", Value(0.0), -1, true, false);
        set("s_coverArtBleed", Value(0.0), -1, true, false);
    }
}

// The common path for a change of any cover setting: it updates the tab's state, brings the
// spine's Rotation style and the crop marks into line with the controls, and redraws the preview
// last, so that the drawing sees the settled values.
void GtkViewModel::onCoverSettingsChanged(GtkWidget*)
{
    if (loadingConfig)
        return;
    sensiVisible("c_makeCoverPage");
    colorTabs();
    const std::string angle = get("fcb_rotateSpineText", Value("")).text();
    // Without a style editor the rotation is not stored, but the preview below still follows the
    // chosen angle.
    if (styleEditor) {
        const std::string want = window::spineRotation(angle);
        const std::string cur = textOr(styleEditor->getval("cat:coverspine|esb", "Rotation"));
        // Writes on a real difference only. A style with no Rotation already behaves as "F" for
        // this test, so an angle of 0 adds no entry to it.
        if (cur != want && !(cur.empty() && want == "F"))
            styleEditor->setval("cat:coverspine|esb", "Rotation", StyleValue(want));
    }
    // Crop marks follow the spine option. They are set only when they differ, so a redraw with
    // nothing changed does not touch the control.
    const bool withSpine = sensiVisible("c_inclSpine").isSet();
    if (object("c_coverCropMarks") && get("c_coverCropMarks").isSet() != withSpine)
        set("c_coverCropMarks", Value(withSpine), -1);
    showCoverPreview();
}

// Redraws the spread from the controls and, on the way, works out the spine member and the
// l_spineWidth text. It reads the controls afresh, so it can be called at any time; widgets that
// are absent are skipped.
void GtkViewModel::showCoverPreview()
{
    // An unset or non-numeric control gives the default, so a half-typed number does not stop the
    // redraw.
    auto num = [this](const char* id, double dflt) {
        try {
            const Value v = get(id, Value(dflt));
            return v.isSet() ? v.number() : dflt;
        } catch (const std::exception&) {
            return dflt;
        }
    };
    // The spread reads back, spine, front from the left; bound on the
    // right, front, spine, back.
    if (GtkWidget* box = widget("bx_coverPreview")) {
        // The parts are drawn as white pages with an edge.
        if (!g_object_get_data(G_OBJECT(box), "qs-css")) {
            // The mark on the box makes this a one-time step; without it each redraw would add one
            // more provider to the three parts.
            g_object_set_data(G_OBJECT(box), "qs-css", GINT_TO_POINTER(1));
            GtkCssProvider* css = gtk_css_provider_new();
            gtk_css_provider_load_from_data(css, "viewport { background: white; border: 1px solid #777; }", -1,
                                            nullptr);
            for (const char* id : {"vp_coverFront", "vp_spine", "vp_coverBack"})
                if (GtkWidget* w = widget(id))
                    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            // The style contexts hold their own references to the provider, so this one can go.
            g_object_unref(css);
        }
        const bool rtl = get("c_RTLbookBinding").isSet();
        const char* order[3] = {"vp_coverFront", "vp_spine", "vp_coverBack"};
        if (rtl)
            std::swap(order[0], order[2]);
        // Packing from the end puts the first part at the far right, so front, spine, back in this
        // array shows as back, spine, front.
        for (const char* id : order)
            if (GtkWidget* w = widget(id); w && gtk_widget_get_parent(w) == box) {
                // The box may hold the last reference to the part; without this one, removing it
                // would destroy the widget before it is packed again.
                g_object_ref(w);
                gtk_container_remove(GTK_CONTAINER(box), w);
                gtk_box_pack_end(GTK_BOX(box), w, FALSE, TRUE, 0);
                g_object_unref(w);
            }
    }
    const std::string angle = get("fcb_rotateSpineText", Value("")).text();
    double deg = 0;
    try {
        deg = angle.empty() ? 0 : std::stod(angle);
    } catch (const std::exception&) {
    }
    if (GtkWidget* l = widget("lb_spineTitle"); l && GTK_IS_LABEL(l)) {
        // The label takes angles from 0 to 360, so -90 is passed as 270.
        gtk_label_set_angle(GTK_LABEL(l), deg < 0 ? deg + 360 : deg);
        // Upright text has to fit a narrow spine and is broken over several lines; turned text
        // runs along the spine in one line.
        gtk_label_set_text(GTK_LABEL(l),
                           deg != 0 ? _("Main Title   -   Subtitle").c_str() : _("Main\nTitle\n\nSubtitle").c_str());
    }
    // The second argument tells whether the paper figure is a weight or a thickness. The result is
    // kept in the member and used below for both the drawn width and the shown text.
    spine = spineWidthMM(num("s_paperWidthOrThick", 80), get("r_paperCalc", Value("")).text() == "weight",
                         num("s_totalPages", 0), num("s_coverAdjust", 0));
    const bool withSpine = get("c_inclSpine").isSet();
    for (const char* id : {"vp_spine", "lb_style_cat:coverspine|esb"})
        if (GtkWidget* w = widget(id))
            gtk_widget_set_visible(w, withSpine);
    if (GtkWidget* vp = widget("vp_spine"))
        gtk_widget_set_size_request(vp, window::spinePreviewWidth(spine, get("ecb_pagesize", Value("")).text()), -1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3fmm", spine);
    set("l_spineWidth", Value(std::string(buf)), -1, true, false);
}

// Finds the style from the widget's own name: a three-character prefix is dropped and the rest
// names the part, so a name ending in "spine" after its prefix opens "cat:coverspine|esb". Returns
// false when there is no name or nothing after the prefix.
bool GtkViewModel::editCoverSidebarStyle(GtkWidget* w)
{
    const char* name = w && GTK_IS_BUILDABLE(w) ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
    const std::string id = name ? name : "";
    if (id.size() <= 3)
        return false;
    const std::string marker = "cat:cover" + id.substr(3) + "|esb";
    window::selectStyleMarker(*this, marker);
    showMainPage("tb_StyleEditor");
    wiggleCurrentTabLabel();
    return true;
}

void GtkViewModel::onCoverSelectImageClicked(GtkWidget*)
{
    std::optional<fs::path> start;
    if (currentProject())
        start = currentProject()->path;
    const auto chosen =
        fileChooser(_("Choose Image"), {{_("Images"), {"*.png", "*.jpg", "*.pdf"}, "application/image", true}}, false,
                    false, false, start, std::nullopt, [](GtkFileChooser* fc) -> GdkPixbuf* {
                        // The chooser returns a new string that has to be freed here. The picture
                        // is scaled to fit 200 by 300 with its proportions kept, and is null for a
                        // file that cannot be loaded as an image.
                        char* f = gtk_file_chooser_get_preview_filename(fc);
                        if (!f)
                            return nullptr;
                        GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(f, 200, 300, TRUE, nullptr);
                        g_free(f);
                        return pb;
                    });
    const std::string path = chosen && !chosen->empty() ? chosen->front().string() : std::string();
    // With no file chosen the path is empty, which clears the attribute, the label and the tooltip
    // together, so the three stay in agreement.
    setAttribute("coverImage", path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path});
    set("lb_coverImageFilename", Value(path), -1, true, false);
    if (GtkWidget* b = widget("btn_coverSelectImage"))
        gtk_widget_set_tooltip_text(b, path.c_str());
    changed();
}

// Works in two halves: the dialog is first filled from the styles, then, after OK, its controls
// are written back to the styles and, if asked, to the front matter. Nothing but the dialog's own
// controls changes before OK.
void GtkViewModel::onGenerateCoverClicked(GtkWidget*)
{
    GtkWidget* dlg = widget("dlg_generateCover");
    if (!dlg || !styleEditor)
        return;
    StyleEditor& se = *styleEditor;
    auto quiet = [this](const char* id, const Value& v) { set(id, v, -1, true, false); };

    // The dialog shows what the styles hold now.
    for (const char* box : {"cat:coverfront|esb", "cat:coverwhole|esb"}) {
        // The front box is asked before the whole cover, and the first one with an image ends the
        // search, so the front wins if both have one.
        const std::string img = textOr(se.getval(box, "BgImage"));
        if (img.empty())
            continue;
        quiet("lb_coverImageFilename", Value(img));
        if (GtkWidget* b = widget("btn_coverSelectImage"))
            gtk_widget_set_tooltip_text(b, img.c_str());
        quiet("c_coverImageFront", Value(std::string(box) == "cat:coverfront|esb"));
        quiet("fcb_coverImageSize", Value(textOr(se.getval(box, "BgImageScaleTo"))));
        break;
    }
    if (textOr(se.getval("cat:coverfront|esb", "Border")) == "All") {
        quiet("fcb_coverBorder", Value(textOr(se.getval("cat:coverfront|esb", "BorderRef"))));
        quiet("col_coverBorder", Value(textocol(textOr(se.getval("cat:coverfront|esb", "BorderColor"), "xFFFFFF"))));
        quiet("c_coverBorder", Value(true));
    } else
        quiet("c_coverBorder", Value(false));
    const std::string shading = textocol(textOr(se.getval("cat:coverwhole|esb", "BgColor"), "xFFFFFF"));
    quiet("col_coverShading", Value(shading));
    // White is taken as no shading, which is also what a style without BgColor gives through the
    // default.
    quiet("c_coverShading", Value(shading != "rgb(255,255,255)"));
    const double mt1 = numberOr(se.getval("mt1", "FontSize"), 1);
    // The scale is the front title's size relative to the plain mt1: sizes 2.4 and 1.2 give 2. A
    // plain size of 0 would divide by zero and is replaced by 1.
    quiet("s_coverTextScale", Value(numberOr(se.getval("cat:coverfront|mt1", "FontSize"), 1) / (mt1 ? mt1 : 1)));
    quiet("col_coverText", Value(textocol(textOr(se.getval("cat:coverfront|mt1", "Color"), "x000000"))));
    const bool hasPeriphs = isPeriphInFrontMatter(std::nullopt, coverPeriphIds());
    if (GtkWidget* c = widget("c_coverOverwritePeriphs")) {
        gtk_widget_set_sensitive(c, hasPeriphs);
        gtk_button_set_label(GTK_BUTTON(c),
                             ((hasPeriphs ? _("Overwrite") : _("Create")) + _(" \\periphs in Front Matter")).c_str());
    }
    // Existing cover texts are kept unless the user ticks the box. When there are none the box is
    // greyed but ticked, so they are created.
    quiet("c_coverOverwritePeriphs", Value(!hasPeriphs));

    const int resp = ui::runDialog(GTK_DIALOG(dlg));
    // The dialog is hidden, not destroyed, because its controls are still read below and it is
    // shown again next time.
    gtk_widget_hide(dlg);
    if (resp != GTK_RESPONSE_OK)
        return;
    // A locked configuration keeps its styles and front matter.
    if (configLocked()) {
        doStatus(_("The configuration is locked: the cover was not generated."));
        return;
    }
    set("c_sidebars", Value(true), -1);
    const double scale = get("s_coverTextScale", Value(1.0)).number();
    const std::string textColour = coltotex(get("col_coverText", Value("rgb(0,0,0)")).text());
    for (const char* mk : {"mt1", "mt2"}) {
        const double size = numberOr(se.getval(mk, "FontSize"), 1.0);
        // Sizes start from the plain marker, not from the cover's own, so repeated runs do not add
        // up. With mt1 at 1.2 and scale 2 the front gets 1.2 * 2 = 2.4 and the spine 2.4 * 0.65 =
        // 1.56.
        for (const auto& [part, factor] : {std::pair<const char*, double>{"front", 1.0}, {"spine", 0.65}}) {
            const std::string m = std::string("cat:cover") + part + "|" + mk;
            se.setval(m, "FontSize", StyleValue(size * scale * factor));
            se.setval(m, "Color", StyleValue(textColour));
        }
    }
    const std::string front = "cat:coverfront|esb", whole = "cat:coverwhole|esb";
    if (get("c_coverBorder").isSet()) {
        set("c_useOrnaments", Value(true), -1);
        se.setval(front, "BorderStyle", StyleValue(std::string("ornaments")));
        se.setval(front, "BorderRef", StyleValue(get("fcb_coverBorder", Value("")).text()));
        se.setval(front, "BorderColor", StyleValue(coltotex(get("col_coverBorder", Value("rgb(0,0,0)")).text())));
        se.setval(front, "Border", StyleValue(std::string("All")));
    } else {
        // The old ornament details are blanked as well as the border itself, so none of them
        // lingers in the style.
        for (const char* k : {"BorderStyle", "BorderRef", "BorderColor"})
            se.setval(front, k, StyleValue(std::string()));
        se.setval(front, "Border", StyleValue(std::string("None")));
    }
    if (get("c_coverShading").isSet()) {
        se.setval(whole, "BgColor", StyleValue(coltotex(get("col_coverShading", Value("rgb(255,255,255)")).text())));
        se.setval(whole, "Alpha", StyleValue(get("s_coverShadingAlpha", Value(0.5)).number()));
    } else {
        // No shading is stored as white at an opacity of 0.001, nearly invisible but not zero.
        se.setval(whole, "BgColor", StyleValue(std::string("1 1 1")));
        se.setval(whole, "Alpha", StyleValue(0.001));
    }
    // Both boxes lose their image settings first; otherwise moving the picture from the front to
    // the whole cover would leave it on both.
    for (const std::string& box : {front, whole})
        for (const char* k : {"BgImage", "BgImageScale", "BgImageScaleTo", "BgImageAlpha"})
            se.setval(box, k, std::nullopt);
    if (get("c_coverSelectImage").isSet()) {
        const bool onFront = get("c_coverImageFront").isSet();
        const std::string& target = onFront ? front : whole;
        const std::string& other = onFront ? whole : front;
        std::string img = get("lb_coverImageFilename", Value("")).text();
        // A file name wrapped in double quotes is stored without them; the length test keeps a
        // lone quote character from being cut.
        if (img.size() >= 2 && img.front() == '"' && img.back() == '"')
            img = img.substr(1, img.size() - 2);
        const double alpha = get("s_coverImageAlpha", Value(0.5)).number();
        se.setval(target, "BgImage", StyleValue(img));
        se.setval(target, "BgImageScale", StyleValue(std::string("1x1")));
        se.setval(target, "BgImageScaleTo", StyleValue(get("fcb_coverImageSize", Value("")).text()));
        se.setval(target, "BgImageAlpha", StyleValue(alpha));
        // The box without the picture gets the complement as its opacity: 0.6 here gives 0.401
        // there. The extra 0.001 keeps it above zero when the picture is at 1.
        se.setval(other, "BgImageAlpha", StyleValue(1.001 - alpha));
    }
    const bool writePeriphs = get("c_coverOverwritePeriphs").isSet();
    if (writePeriphs)
        createCoverPeriphs();
    set("c_frontmatter", Value(true), -1);
    // The rest concerns the texts just written: their variables and a look at the result.
    if (!writePeriphs)
        return;
    if (!warnedMissingZvars) {
        static const std::pair<const char*, const char*> kVars[] = {{"langiso", "<LangCode>"},
                                                                    {"languagename", "<Language>"},
                                                                    {"maintitle", "<Title>"},
                                                                    {"subtitle", "<Subtitle>"},
                                                                    {"isbn", ""}};
        bool missing = false;
        // The odd default tells a variable that does not exist from one that is empty. An empty
        // isbn therefore counts as present, and the user's own values are not replaced.
        for (const auto& [k, dflt] : kVars)
            if (getvar(k, "\x01") == "\x01") {
                setvar(k, dflt);
                missing = true;
            }
        if (missing) {
            // Set so that the notice comes once; later runs skip this check and go on to the
            // viewer.
            warnedMissingZvars = true;
            showMainPage("tb_Peripherals");
            ErrorOptions eo;
            eo.title = "Quireset";
            doError(_("Missing details for cover page"),
                    _("Please fill in any missing <Values> on") + "\n" + _("the Peripherals tab before proceeding.") +
                        "\n" + _("Update the ISBN number or delete the entry."),
                    eo);
            return;
        }
    }
    // Passing through the viewer lets it go to its first page before the user is brought back to
    // the Cover tab.
    showMainPage("tb_Viewer");
    onViewerChangePage(0, true);
    showMainPage("tb_Cover");
}

void GtkViewModel::createCoverPeriphs()
{
    // Replaces the entries with these four ids and leaves other periphs alone. The map has to be
    // filled before updateFrontMatter is called.
    for (auto& [id, text] : window::coverPeriphs(!diglotViews.empty()))
        periphs[id] = text;
    updateFrontMatter();
    onLocalFRTclicked(nullptr);
}

} // namespace qs
