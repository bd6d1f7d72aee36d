/*
 * Holds the rules that tie the options together, as text tables and as functions over plain
 * values, so that they can be worked out without a GTK call. The two tables are parsed on first
 * use, and OptionRules runs them against whatever RuleWidgets its caller passes in. Its sets of
 * painted and locked ids are the state that lasts between calls: paintLock fills them, the rules
 * pass over locked ids, and unpaintUnlock empties them. The rules should run again after an
 * unlock, since it makes the locked widgets sensitive without asking them. The remaining functions
 * compute a value or a name from their arguments and leave setting it to the caller.
 */
#include "mainwindow/settings/ruletables.h"

#include "inkstave/xmlutils.h"
#include "services/i18n.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qs::window {

namespace {

// The rule tables, one control a line: "control = widgets" for a check
// button; for a radio group "group = button: widgets button: widgets".
const char* const kSensitivities = R"(
r_decorator = r_decorator_file: btn_selectVerseDecorator lb_inclVerseDecorator l_verseDecoratorShift l_verseDecoratorScale s_verseDecoratorShift s_verseDecoratorScale r_decorator_ayah: c_decorator_endayah
c_decorator_endayah = lb_style_vp
r_border = r_border_text: lb_style_textborder r_border_page: lb_style_pageborder r_border_pdf: btn_selectPageBorderPDF lb_inclPageBorder c_borderPageWide
r_xrpos = r_xrpos_centre: l_internote s_internote fr_colXrefs l_xrColWid s_centreColWidth
r_pictureRes = r_pictureRes_High: btn_requestIllustrations
c_noGrid = c_variableLineSpacing
c_mainBodyText = gr_mainBodyText
c_doublecolumn = gr_doubleColumn r_fnpos_column
c_useFallbackFont = btn_findMissingChars t_missingChars l_fallbackFont bl_fontExtraR
c_includeFootnotes = c_fneachnewline c_fnOverride c_fnautocallers t_fncallers btn_resetFNcallers c_fnomitcaller c_fnpageresetcallers lb_style_f l_fnPos r_fnpos_normal r_fnpos_column r_fnpos_endnote
c_useXrefList = gr_extXrefs
c_strongsShowInText = c_strongsShowAll
c_includeillustrations = gr_IllustrationOptions lb_details tb_details tb_checklist
c_diglot = gr_diglot r_hdrLeft_Pri r_hdrCenter_Pri r_hdrRight_Pri r_ftrCenter_Pri r_hdrLeft_Sec r_hdrCenter_Sec r_hdrRight_Sec r_ftrCenter_Sec
c_diglotSeparateNotes = c_diglotNotesRule c_diglotJoinVrule
c_diglotNotesRule = c_diglotJoinVrule
c_useOrnaments = gr_borders
c_pagegutter = s_pagegutter c_outerGutter
c_verticalrule = l_colgutteroffset s_colgutteroffset
c_rhrule = s_rhruleposition
c_introOutline = c_prettyIntroOutline
c_sectionHeads = c_parallelRefs lb_style_s lb_style_r
c_parallelRefs = lb_style_r
c_useChapterLabel = t_clBookList l_clHeading t_clHeading c_optimizePoetryLayout
c_differentColLayout = t_differentColBookList
c_autoToC = t_tocTitle gr_toc l_toc l_leaderStyle fcb_leaderStyle
c_hideEmptyVerses = c_elipsizeMissingVerses
c_marginalverses = l_marginVrsPosn fcb_marginVrsPosn l_columnShift s_columnShift
c_rangeShowVerse = l_chvsSep r_CVsep_period r_CVsep_colon
c_fnautocallers = t_fncallers btn_resetFNcallers c_fnomitcaller c_fnpageresetcallers
c_xrautocallers = t_xrcallers btn_resetXRcallers c_xromitcaller c_xrpageresetcallers
c_footnoterule = rule_footnote l_fnAboveSpace l_fnBelowSpace s_fnBelowSpace gr_fnRulePosParms
c_xrefrule = rule_xref l_xrAboveSpace l_xrBelowSpace s_xrBelowSpace gr_xrRulePosParms
c_useCustomFolder = btn_selectFigureFolder c_exclusiveFiguresFolder lb_selectFigureFolder
c_processScript = r_when2processScript_before r_when2processScript_after btn_selectScript btn_editScript
c_useProofsheetChanges = btn_editChangesFile
c_useModsTex = btn_editModsTeX
c_usePreModsTex = btn_editModsPreTex
c_useCustomSty = btn_editCustomSty
c_useModsSty = btn_editModsSty
c_inclFrontMatter = btn_selectFrontPDFs
c_inclBackMatter = btn_selectBackPDFs
c_applyWatermark = btn_selectWatermarkPDF
c_linebreakon = t_linebreaklocale
c_letterSpacing = s_letterShrink s_letterStretch
c_spacing = s_minSpace s_maxSpace
c_inclPageBorder = gr_pageBorder
c_inclSectionHeader = gr_sectionHeader
r_sectHead = r_sectHead_dynamic: lb_style_cat:headingsbox|esb r_sectHead_legacy: btn_selectSectionHeaderPDF lb_inclSectionHeader l_inclSectionShift l_inclSectionScale s_inclSectionShift s_inclSectionScale
c_inclTitleBorders = lb_style_cat:titlebox|esb
c_inclEndOfBook = btn_selectEndOfBookPDF lb_inclEndOfBook
c_inclVerseDecorator = gr_verseDecorator r_decorator_ayah r_decorator_file
c_fontFake = s_fontBold s_fontItalic l_fontBold l_fontItalic
c_thumbtabs = gr_thumbs
c_thumbrotate = fcb_rotateTabs
c_frontmatter = c_periphPageBreak btn_editFrontMatter
c_inclMaps = btn_addMaps1 btn_editMaps1
c_colophon = gr_colophon
c_plCreditApply2all = c_plCreditOverwrite
c_rangeShowChapter = c_rangeShowVerse l_chvsSep r_CVsep_period r_CVsep_colon
c_strongs2cols = l_strongRag s_strongRag
c_extendedFnotes = gr_ef_layout
c_ef_verticalrule = l_ef_colgutteroffset s_ef_colgutteroffset line_efGutter
c_qrnQuestionsInclude = gr_qrnQuestions
c_filterCats = gr_filterCats
c_makeCoverPage = bx_cover c_coverSeparatePDF
c_inclSpine = gr_spine
c_overridePageCount = s_totalPages
r_impSource = r_impSource_pdf: btn_impSource_pdf lb_impSource_pdf r_impSource_config: fcb_impProject ecb_impConfig l_impProject l_impConfig
r_impTarget = r_impTarget_folder: btn_tgtFolder lb_tgtFolder r_impTarget_prjcfg: ecb_targetProject ecb_targetConfig l_tgtProject l_tgtConfig
c_impPictures = tb_impPictures
r_impPics = r_impPics_elements: gr_picElements
c_impOther = gr_impOther
c_oth_FrontMatter = c_oth_OverwriteFrtMatter
c_oth_Cover = c_oth_OverwriteFrtMatter
c_impEverything = c_impPictures c_impLayout c_impFontsScript c_impStyles c_impOther
r_sbiPosn = r_sbiPosn_above: fcb_sbi_posn_above r_sbiPosn_beside: fcb_sbi_posn_beside r_sbiPosn_cutout: fcb_sbi_posn_cutout s_sbiCutoutLines l_sbiCutoutLines
c_coverBorder = fcb_coverBorder col_coverBorder l_coverBorder
c_coverShading = col_coverShading s_coverShadingAlpha l_coverShading
c_coverSelectImage = fcb_coverImageSize c_coverImageFront s_coverImageAlpha btn_coverSelectImage lb_coverImageFilename
c_layoutAnalysis = btn_findButton
c_styTextProperties = scr_styleSettings
)";

// The form is the same but the sense is reversed: these widgets are insensitive while the control
// is on. A case without widgets, such as r_xrpos_below, has no effect.
const char* const kNonsensitivities = R"(
c_marginalverses = c_hangpoetry
c_noInternet = c_useEngLinks
c_styFaceSuperscript = l_styRaise s_styRaise
c_interlinear = c_letterSpacing s_letterShrink s_letterStretch
c_fighidecaptions = c_fighiderefs
c_doublecolumn = l_colXRside fcb_colXRside
c_sbi_lockRatio = s_sbi_scaleHeight
c_inclSpine = c_coverCropMarks
c_lockUI4Layout = ecb_pagesize c_mirrorpages s_indentUnit s_fontsize btn_adjust_spacing c_lockFontSize2Baseline c_pagegutter s_pagegutter s_linespacing c_outerGutter c_doublecolumn s_colgutterfactor fr_margins tb_Font tb_StyleEditor
r_xrpos = r_xrpos_below: r_xrpos_blend: l_internote s_internote r_xrpos_centre:
c_boxPadSymmetrical = s_sbBoxPadL s_sbBoxPadR s_sbBoxPadB
c_bdrPadSymmetrical = s_sbBdrPadL s_sbBdrPadR s_sbBdrPadB
)";

// A row such as "r_pictureRes = r_pictureRes_High: btn_requestIllustrations" becomes one case with
// that button and one widget. A check button's row gets a single case whose button is empty.
std::vector<RuleRow> parseRules(const char* text)
{
    std::vector<RuleRow> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        RuleRow row;
        std::string eq, w;
        // The raw strings begin with a line break, so the first line is empty; it fails here and
        // is skipped. The second word is read only to step over the equals sign.
        if (!(words >> row.control >> eq))
            continue;
        while (words >> w) {
            // Only a colon at the end of a word opens a new case. In lb_style_cat:headingsbox|esb
            // it stands inside, so the word stays a widget id.
            if (row.isRadio() && w.back() == ':')
                row.cases.push_back({w.substr(0, w.size() - 1), {}});
            else {
                // Widgets named before any button need a case to go into. This is the normal path
                // for a check button's row.
                if (row.cases.empty())
                    row.cases.push_back({});
                row.cases.back().widgets.push_back(w);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool isControlRule(const std::string& id)
{
    // Radio groups start with r_ and are left out by this test, as their rows have no single on or
    // off state.
    return id.rfind("c_", 0) == 0;
}

} // namespace

const std::vector<RuleRow>& sensitivityRules()
{
    // The table is parsed once and lives until the program ends, so references to it and the
    // pointers from findRule stay valid.
    static const std::vector<RuleRow> rows = parseRules(kSensitivities);
    return rows;
}

const std::vector<RuleRow>& nonsensitivityRules()
{
    static const std::vector<RuleRow> rows = parseRules(kNonsensitivities);
    return rows;
}

const RuleRow* findRule(const std::vector<RuleRow>& table, const std::string& control)
{
    // The first row for a control is the one used. A second row for it would not be seen by apply,
    // so a control's widgets belong in one row.
    for (const RuleRow& r : table)
        if (r.control == control)
            return &r;
    return nullptr;
}

void OptionRules::applyTable(RuleWidgets& w, const std::vector<RuleRow>& table, const std::string& k, bool on,
                             bool negate) const
{
    const RuleRow* row = findRule(table, k);
    if (!row)
        return;
    for (const RuleCase& c : row->cases) {
        // For a radio group the state passed in is ignored and each case asks its own button.
        // Choosing one button therefore also turns off the widgets of the others.
        const bool state = row->isRadio() ? w.isOn(c.button) : on;
        // Locked ids are passed over, so a rule cannot reopen what an overlay has locked. The
        // comparison with negate flips the state for the second table: on gives insensitive, off
        // gives sensitive.
        for (const std::string& id : c.widgets)
            if (w.exists(id) && !locked_.count(id))
                w.setSensitive(id, state != negate);
    }
}

void OptionRules::apply(RuleWidgets& w, const std::string& k, bool on, bool focus) const
{
    // The order counts where both tables name a widget, as the second has the last word. With
    // r_xrpos_below chosen, the first table makes s_internote insensitive because centre is off,
    // and the second makes it sensitive again because blend is off.
    applyTable(w, sensitivityRules(), k, on, false);
    applyTable(w, nonsensitivityRules(), k, on, true);
    // The focus goes to the first widget of a check button's row, such as s_pagegutter for
    // c_pagegutter. Radio groups and controls found only in the second table move no focus.
    if (focus)
        if (const RuleRow* row = findRule(sensitivityRules(), k);
            row && !row->isRadio() && !row->cases.empty() && !row->cases.front().widgets.empty())
            w.grabFocus(row->cases.front().widgets.front());
}

void OptionRules::applyAllCheckRows(RuleWidgets& w) const
{
    // Later rows win over earlier ones, and the second table over the first. With footnotes on but
    // c_fnautocallers off, t_fncallers is first made sensitive by c_includeFootnotes and then
    // insensitive by its own row, so the order of rows matters.
    for (const auto* table : {&sensitivityRules(), &nonsensitivityRules()})
        for (const RuleRow& r : *table)
            if (isControlRule(r.control))
                applyTable(w, *table, r.control, w.isOn(r.control), table == &nonsensitivityRules());
    // The layout lock is applied once more at the end. It thus decides for the widgets it shares
    // with other rows, such as s_pagegutter, wherever its own row stands.
    apply(w, "c_lockUI4Layout", w.isOn("c_lockUI4Layout"));
}

void OptionRules::paintLock(RuleWidgets& w, const std::string& wid, bool lock, bool editableOverride,
                            const std::map<std::string, std::set<std::string>>& radios)
{
    // A group id is replaced by the ids of its buttons: r_xrpos looks up xrpos in the map and
    // gives r_xrpos_ followed by each value. If the map has no values for the group, the id itself
    // is kept.
    std::vector<std::string> ids{wid};
    if (wid.rfind("r_", 0) == 0)
        if (auto it = radios.find(wid.substr(2)); it != radios.end() && !it->second.empty()) {
            ids.clear();
            for (const std::string& v : it->second)
                ids.push_back(wid + "_" + v);
        }
    for (const std::string& id : ids) {
        // Text buffers have no widget, so exists would turn them away. They are let through to be
        // recorded as painted, but are neither highlighted nor locked.
        const bool buffer = id.rfind("txbf_", 0) == 0;
        if (!buffer && !w.exists(id))
            continue;
        // An editable override takes precedence over the lock: the widget is highlighted and stays
        // open to the user.
        if (editableOverride) {
            painted_.insert(id);
            if (!buffer)
                w.setHighlighted(id, true);
        } else if (lock && !buffer && w.sensitive(id)) {
            // Only a widget that is sensitive now is locked and remembered. unpaintUnlock makes
            // each remembered id sensitive, and one that a rule had already closed must not be
            // opened that way.
            w.setSensitive(id, false);
            locked_.insert(id);
        }
    }
}

void OptionRules::unpaintUnlock(RuleWidgets& w)
{
    // Buffers were recorded without a highlight, so there is none to take off.
    for (const std::string& id : painted_)
        if (id.rfind("txbf_", 0) != 0 && w.exists(id))
            w.setHighlighted(id, false);
    painted_.clear();
    // The widgets are made sensitive whatever their rules say. GtkViewModel::readConfig therefore
    // applies the check button rows afterwards.
    for (const std::string& id : locked_)
        if (w.exists(id))
            w.setSensitive(id, true);
    locked_.clear();
}

// ---- Tab labels -----------------------------------------------------------------

const std::vector<TabLabel>& tabLabels()
{
    // A word has its text, the switches that colour it and the frame it belongs to, if any. A
    // switch may also be a comparison: fcb_pagesPerSpread!=1 colours Finishing while that text is
    // anything but 1. A word without switches, such as Notes, keeps the plain colour.
    static const std::vector<TabLabel> labels = {
        {"lb_Peripherals",
         {{"Peripherals", {"c_inclFrontMatter", "c_autoToC", "c_frontmatter", "c_inclBackMatter"}, {}}}},
        {"lb_Pictures", {{"Pictures", {"c_includeillustrations"}, {}}}},
        {"lb_Diglot", {{"Diglot", {"c_diglot"}, {}}}},
        {"lb_Finishing", {{"Finishing", {"fcb_pagesPerSpread!=1"}, {}}}},
        {"lb_xrefs", {{"Cross-References", {"c_useXrefList"}, {}}}},
        {"lb_Cover", {{"Cover", {"c_makeCoverPage"}, {}}}},
        {"lb_Advanced",
         {{"Advanced",
           {"c_processScript", "c_useProofsheetChanges", "c_usePreModsTex", "c_useModsTex", "c_useCustomSty",
            "c_useModsSty", "c_interlinear"},
           {}}}},
        {"lb_Font", {{"Fonts", {"c_colorfonts"}, {}}, {"Scripts", {}, {}}}, false},
        {"lb_NotesRefs", {{"Notes", {}, {}}, {"Refs", {"c_useXrefList"}, {}}}, false},
        {"lb_TabsBorders",
         {{"Tabs", {"c_thumbtabs"}, "fr_tabs"}, {"Borders", {"c_useOrnaments"}, "fr_borders"}},
         false},
    };
    return labels;
}

std::string markupEscape(const std::string& s)
{
    // Translated text can hold characters that Pango would read as markup, so it is escaped before
    // tabMarkup puts tags round it.
    return inkstave::usfmToUsxEscapes(s);
}

std::string tabMarkup(const TabLabel& label, const TabState& st)
{
    auto switchOn = [&](const std::string& sw) {
        // For fcb_pagesPerSpread!=1 the part before the sign is the id and the part two characters
        // further on is the value, 1. Other switches are plain options that are on or off.
        if (const auto ne = sw.find("!="); ne != std::string::npos)
            return st.text(sw.substr(0, ne)) != sw.substr(ne + 2);
        return st.on(sw);
    };
    // Words are dropped only when at least one frame of the label is visible. With fr_tabs shown
    // and fr_borders hidden the label reads Tabs, and with both shown Tabs+Borders. With neither
    // shown both words stay, so the label does not become empty.
    bool anyFrameShown = false;
    for (const TabWord& w : label.words)
        if (!w.shownWhileVisible.empty() && st.visible(w.shownWhileVisible))
            anyFrameShown = true;
    std::string out;
    for (const TabWord& w : label.words) {
        if (anyFrameShown && !w.shownWhileVisible.empty() && !st.visible(w.shownWhileVisible))
            continue;
        const std::string text = markupEscape(st.translate ? st.translate(w.text) : w.text);
        const bool active = std::any_of(w.switches.begin(), w.switches.end(), switchOn);
        if (!out.empty())
            out += "+";
        out += active ? "<span color=\"#0000CD\">" + text + "</span>" : text;
    }
    return out;
}

// ---- Dependent options -----------------------------------------------------------

const char* const kBuiltinFnCallers = "a,b,c,d,e,f,\u2736,\u2606,\u2726,\u272A,\u2020,\u2021,\u00A7";
// Both built-in lists have commas and no spaces, the form into which nextCallers brings a
// project's list.
const char* const kBuiltinXrCallers = "\u2020,\u2021,\u00A7,\u2225,#";
// Semicolons part the groups and spaces the books. The pieces are joined by the compiler, so the
// space at the end of a piece is needed to keep 2TH and 1TI apart.
const char* const kDefaultTabGroups =
    "RUT 1SA; EZR NEH EST; ECC SNG; HOS JOL AMO OBA JON MIC; NAM HAB ZEP HAG ZEC MAL; GAL EPH PHP COL; 1TH 2TH "
    "1TI 2TI TIT PHM; JAS 1PE 2PE 1JN 2JN 3JN JUD";

// Returns the position the cross-references must move to, or nothing if they may stay. Only normal
// and column follow the footnotes; a choice such as centre or blend is kept.
std::optional<std::string> xrposForFnpos(const std::string& fnpos, const std::string& xrpos)
{
    if (fnpos == "column" && xrpos == "normal")
        return "column";
    if (fnpos == "normal" && xrpos == "column")
        return "normal";
    return std::nullopt;
}

// The counterpart of xrposForFnpos, for a change of the cross-references. It asks more, since some
// positions require footnotes in columns.
std::optional<std::string> fnposForXrpos(const std::string& xrpos, const std::string& fnpos)
{
    std::optional<std::string> out;
    std::string fn = fnpos;
    if (xrpos == "column" && fn == "normal")
        out = fn = "column";
    else if (xrpos == "normal" && fn == "column")
        out = fn = "normal";
    // Centre and column both need the footnotes in column. With centre and normal nothing has
    // matched above, and this sets column; with column and normal the first branch has already
    // updated fn, so there is nothing left to do.
    if ((xrpos == "centre" || xrpos == "column") && fn != "column")
        out = "column";
    return out;
}

std::string nextCallers(const std::string& shown, const std::string& projectSetting, const std::string& builtin)
{
    std::string proj;
    std::istringstream in(projectSetting);
    // The project's callers are parted by white space and are joined with commas: "a b c" becomes
    // a,b,c. Extra spaces vanish, and a setting of spaces alone counts as empty.
    for (std::string w; in >> w;)
        proj += (proj.empty() ? "" : ",") + w;
    // With the project list a,b,c, a field showing anything else gets a,b,c, and a field showing
    // a,b,c gets the built-in list. Without a project list it is the built-in one each time.
    if (proj.empty() || shown == proj)
        return builtin;
    return proj;
}

std::optional<std::string> cjkLocale(const std::string& script)
{
    static const std::vector<std::pair<std::string, std::string>> langs = {
        {"Hang", "zh"}, {"Hani", "zh"}, {"Hano", "zh"}, {"Hans", "zh"}, {"Hant", "zh"},
        {"Hrkt", "ja"}, {"Jamo", "ja"}, {"Jpan", "ja"}, {"Kore", "ko"}};
    // The script code must match exactly, including its capital. No match gives an empty optional,
    // upon which onScriptChanged switches line breaking off.
    for (const auto& [s, l] : langs)
        if (s == script)
            return l;
    return std::nullopt;
}

double indentForColumns(double indent, bool twoColumns)
{
    // twoColumns is the new state. An indent of 1.0 becomes 0.5 on going to two columns and 1.0
    // again on going back, so this must be called once for each switch and not to refresh a value.
    return twoColumns ? indent / 2 : indent * 2;
}

std::string differentColLayoutLabel(bool twoColumns, const std::function<std::string(const std::string&)>& tr)
{
    // Without a translator the English text is used as it stands.
    auto t = [&](const char* s) { return tr ? tr(s) : std::string(s); };
    // The label offers the opposite of the present layout: a publication in two columns lists the
    // books that are to have one.
    return (twoColumns ? t("Use One Column") : t("Use Two Column")) + "\n" + t("Layout for These Books:");
}

TocRule tocRule(bool toc1, bool toc2, bool toc3, bool autoToC, bool thumbtabs)
{
    TocRule r;
    // At least one of the three tables has to be chosen, so with none on the first is asked for.
    r.setToc1 = !toc1 && !toc2 && !toc3;
    // With an automatic contents and thumb tabs, the choice of tab text depends on toc3. If toc3
    // is off, the text is forced to zthumbtab and the buttons are closed; if it is on, the choice
    // stays and the buttons open. Without thumb tabs nothing is said about the buttons.
    if (autoToC && thumbtabs) {
        if (!toc3)
            r.thumbText = "zthumbtab";
        r.thumbButtonsSensitive = toc3;
    } else if (!autoToC)
        r.thumbButtonsSensitive = true;
    return r;
}

std::string emittedHandler(const std::string& id)
{
    // The names are looked up with findHandler, so each must match a registered handler exactly.
    // An id listed here does not get onSimpleClicked on its own, so its handler has to apply the
    // rules itself where they are needed.
    static const std::map<std::string, std::string> byId = {{"c_frontmatter", "onLocalFRTclicked"},
                                                            {"c_verticalrule", "onVertRuleClicked"},
                                                            {"c_doublecolumn", "on2colClicked"},
                                                            {"c_sectionHeads", "onSectionHeadsClicked"},
                                                            {"fcb_script", "onScriptChanged"},
                                                            {"c_pageNumTitlePage", "onPageNumTitlePageChanged"},
                                                            {"c_printConfigName", "onPrintConfigNameChanged"},
                                                            {"btn_resetFNcallers", "onResetFNcallersClicked"},
                                                            {"btn_resetXRcallers", "onResetXRcallersClicked"},
                                                            {"btn_resetTabGroups", "onResetTabGroupsClicked"},
                                                            {"btn_resetCopyright", "onResetCopyrightClicked"},
                                                            {"c_verseNumbers", "onverseNumbersClicked"},
                                                            {"fcb_textDirection", "onDirectionChanged"},
                                                            {"c_processScript", "onProcessScriptClicked"},
                                                            {"c_introOutline", "onIntroOutlineClicked"},
                                                            {"c_usetoc1", "onTocClicked"},
                                                            {"c_usetoc2", "onTocClicked"},
                                                            {"c_usetoc3", "onTocClicked"},
                                                            {"c_autoToC", "onTocClicked"},
                                                            {"c_fnautocallers", "onCallersClicked"},
                                                            {"c_xrautocallers", "onCallersClicked"}};
    if (auto it = byId.find(id); it != byId.end())
        return it->second;
    // The closing underscore makes these tests match the single buttons, such as r_fnpos_column,
    // and not the group id r_fnpos.
    if (id.rfind("r_fnpos_", 0) == 0)
        return "onFnPosChanged";
    if (id.rfind("r_xrpos_", 0) == 0)
        return "onXrefLocnClicked";
    // The ornamental boxes: whether each is printed follows its options.
    if (id == "c_useOrnaments" || id == "c_inclPageBorder" || id.rfind("r_border_", 0) == 0)
        return "onBorderClicked";
    if (id == "c_inclSectionHeader" || id.rfind("r_sectHead_", 0) == 0)
        return "onSectHeadingsBorderClicked";
    if (id == "c_inclTitleBorders")
        return "onBookTitleClicked";
    if (id == "c_colophon")
        return "onColophonClicked";
    if (id == "c_filterCats")
        return "onFilterCatsClicked";
    if (id.rfind("r_paperCalc_", 0) == 0)
        return "onCoverSettingsChanged"; // the spine follows thickness or weight
    // An empty name means there is no special handler, and connectOptionHandlers falls back on its
    // generic ones.
    return {};
}

std::string styleLinkMarker(const std::string& id)
{
    // Nine is the length of lb_style_, which the caller must have made sure of, as it is not
    // tested here. A shorter or empty id gives an empty marker.
    std::string m = id.size() > 9 ? id.substr(9) : std::string();
    const auto b = m.find_first_not_of('_');
    // Underscores at either end are trimmed and those inside kept: lb_style_toc3_ gives toc3.
    // Links with different ids can thus lead to the same style. Underscores alone give an empty
    // marker, which onEditStyleClicked ignores.
    if (b == std::string::npos)
        return {};
    const auto e = m.find_last_not_of('_');
    return m.substr(b, e - b + 1);
}

std::string clampedNote(const std::string& setting, const std::string& typed, double used, bool above)
{
    // The typed text is quoted as entered and only the value used is formatted. For the setting
    // Gap, 30 typed and 25 used, the note reads "Gap: 30 is more than this field takes; 25 is
    // used." The translated pieces carry their own spaces, so a translation has to keep them.
    return (setting.empty() ? std::string() : setting + ": ") + typed +
           (above ? _(" is more than this field takes; ") : _(" is less than this field takes; ")) + f2s(used) +
           _(" is used.");
}

} // namespace qs::window
