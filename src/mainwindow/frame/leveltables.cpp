/*
 * Holds the tables that tie widget ids to levels and the computations over them, none of which
 * touches a widget. levelPlan merges the tables into ordered lists of ids, which the window then
 * applies one by one; levelFor goes the other way, from one id to a level; parseLevel supplies the
 * number that levelPlan expects. The tables are function-local statics, built at the first call
 * and handed out by const reference, so a reference stays valid while the program runs.
 * findWidgets stands apart from the levels: it ranks widgets by how often a text occurs in their
 * index rows.
 */
#include "mainwindow/frame/leveltables.h"

#include "inkstave/text.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace qs::window {

namespace {

// Splits at any run of white space, so the line breaks inside the raw strings below separate ids
// just as blanks do and no empty id arises. Order and repeats are kept.
std::vector<std::string> words(const char* text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

} // namespace

// An id here is plain text: one that the interface has no widget for is passed over by
// toggleUIdetails. A repeated id, such as scr_previewPDF, does no harm, since levelPlan keeps its
// first place.
const std::vector<std::string>& uiMinimal()
{
    static const std::vector<std::string> ids = words(R"(
btn_menu bx_statusBar t_find btn_menu_showPDF l_menu_showPDF btn_menu_level btn_menu_lang btn_menu_feedback
btn_menu_donate l_menu_level l_menu_uilang fcb_filterXrefs c_quickRun tb_Basic lb_Basic fr_projCopyLcns fr_scope
l_project fcb_project l_projectFullName r_book_single ecb_book l_chapfrom l_chapto t_chapfrom t_chapto
r_book_multiple btn_chooseBooks ecb_booklist fr_savedLayout l_cfgName ecb_savedConfig t_savedConfig
btn_saveConfig btn_lockunlock t_password tb_Layout lb_Layout fr_pageSetup l_pageSize ecb_pagesize l_fontsize
s_fontsize fr_2colLayout c_doublecolumn gr_doubleColumn c_verticalrule tb_Font lb_Font fr_FontConfig l_fontR
bl_fontR tv_fontFamily fcb_fontFaces t_fontSearch tb_Help lb_Help fr_Help r_generate_selected
l_generate_booklist r_generate_all c_randomPicPosn l_statusLine btn_dismissStatusLine l_artStatusLine
s_pdfZoomLevel btn_page_first btn_page_previous t_pgNum btn_page_next btn_page_last b_reprint btn_closePreview
l_pdfContents l_pdfPgCount l_pdfPgsSprds tv_pdfContents c_pdfadjoverlay c_pdfparabounds c_bkView scr_previewPDF
bx_previewPDF btn_prvOpenFolder btn_prvSaveAs btn_prvOpen btn_prvPrint btn_showSettings scr_previewPDF
)");
    return ids;
}

// Holds just what level 4 adds; levelPlan appends it to the minimal list. An id that also stands
// in uiKeepHidden, such as btn_about, is filtered out there, so listing it here does not show it.
const std::vector<std::string>& uiBasic()
{
    static const std::vector<std::string> ids = words(R"(
t_configName l_configNameMsg l_projectNameMsg btn_cfg_ok btn_cfg_cancel r_book_module btn_chooseBibleModule
lb_bibleModule btn_locateVaultrybundle t_VaultryprojName lb_VaultrybundleFilename lb_VaultrybundleNameDesc
lb_Vaultrydownloads lb_openBible btn_deleteConfig l_notes t_configNotes t_invisiblePassword c_mirrorpages
c_pagegutter s_pagegutter l_linespacing s_linespacing bx_onOffGridSettings l_gridAligned l_gridVariable
l_colgutterfactor s_colgutterfactor c_noGrid c_variableLineSpacing c_allowUnbalanced fr_margins l_margins
s_margins l_topmargin s_topmargin l_bottommargin s_bottommargin c_rhrule l_rhruleposition s_rhruleposition
l_fontB bl_fontB l_fontI bl_fontI l_fontBI bl_fontBI c_fontFake fr_fontFake l_fontBold s_fontBold l_fontItalic
s_fontItalic fr_writingSystem l_textDirection fcb_textDirection fcb_script l_script tb_Body lb_Body
fr_BeginEnding c_bookIntro c_introOutline c_filterGlossary c_ch1pagebreak c_pagebreakAllChs fr_IncludeScripture
c_mainBodyText gr_mainBodyText c_chapterNumber c_justify c_sectionHeads c_verseNumbers c_preventorphans
c_hideEmptyVerses c_elipsizeMissingVerses tb_NotesRefs lb_NotesRefs tb_general tb_footnotes c_includeFootnotes
l_fnPos c_fneachnewline tb_xrefs c_includeXrefs l_xrPos c_xreachnewline tb_HeadFoot lb_HeadFoot fr_Header
l_hdrleft ecb_hdrleft l_hdrcenter ecb_hdrcenter l_hdrright ecb_hdrright fr_Footer l_ftrcenter ecb_ftrcenter
tb_Pictures lb_Pictures c_includeillustrations tb_settings lb_settings fr_inclPictures gr_IllustrationOptions
tv_picListEdit gr_picListForm t_plAnchor t_plCaption t_plFilename fcb_plSize s_plScale fcb_plPgPos l_plHoriz
fcb_plHoriz l_plOffsetNum s_plLines fcb_plMirror t_plRef t_plAltText t_plCopyright l_autoCopyAttrib l_plMedia
c_plMediaP c_plMediaA c_plMediaW btn_plAdd btn_plDel btn_plGenerate btn_picpos_choose l_plPreviewShows
r_image_preview r_image_location fr_picPreview img_picPreview
c_cropborders c_useCustomFolder btn_selectFigureFolder lb_selectFigureFolder l_homePage lb_homePage
btn_createZipArchiveXtra btn_deleteTempFiles btn_about l_complexScript btn_scrsettings rule_marginalVerses
c_marginalverses l_marginVrsPosn fcb_marginVrsPosn l_columnShift s_columnShift fr_layoutSpecialBooks
l_showChaptersIn c_show1chBookNum c_showNonScriptureChapters l_glossaryMarkupStyle fcb_glossaryMarkupStyle
tb_studynotes fr_qrnQuestions c_qrnQuestionsInclude gr_qrnQuestions l_qrnQuestionsLang t_qrnQuestionsLang
c_qrnQuestionsOverview c_qrnQuestionsNumbered c_qrnQuestionsRefs rule_qrn l_qrnExampleHead l_qrnExample
tb_Peripherals bx_ToC c_autoToC t_tocTitle c_frontmatter gr_frontmatter scr_zvarlist tv_zvarEdit col_zvar_name
cr_zvar_name col_zvar_value cr_zvar_value tb_Finishing fr_pagination l_pagesPerSpread fcb_pagesPerSpread
l_sheetSize ecb_sheetSize fr_compare l_selectDiffPDF btn_selectDiffPDF c_onlyDiffs lb_diffPDF c_createDiff
btn_importSettings btn_importSettingsOK btn_importCancel r_impSource_pdf btn_impSource_pdf lb_impSource_pdf
r_impTarget_folder btn_tgtFolder r_impTarget_prjcfg l_tgtProject ecb_targetProject l_tgtConfig ecb_targetConfig
t_targetConfig nbk_Import r_impSource_config l_impProject fcb_impProject l_impConfig ecb_impConfig
btn_resetConfig tb_impPictures tb_impLayout tb_impFontsScript tb_impStyles tb_impOther bx_impPics_basic
c_impPicsAddNew c_impPicsDelOld c_sty_OverrideAllStyles gr_impOther c_oth_Body c_oth_NotesRefs
c_oth_HeaderFooter c_oth_ThumbTabs c_oth_Advanced c_oth_FrontMatter c_oth_OverwriteFrtMatter c_oth_Cover
c_impPictures c_impLayout c_impFontsScript c_impStyles c_impOther c_oth_customScript btn_adjust_diglot
btn_seekPage2fill_previous btn_seekPage2fill_next
)");
    return ids;
}

// Wins over the other lists when levelPlan fills show, at level 6 too. It is a set because it is
// asked once for each candidate id. As a container, a member also ends the upward walk of
// showPathsToShownControls. bx_statusMsgBar is shown by set_uiChangeLevel itself, after the plan.
const std::set<std::string>& uiKeepHidden()
{
    static const std::set<std::string> ids = [] {
        const auto v = words(R"(
btn_download_update l_extXrefsComingSoon tb_Logging lb_Logging tb_PoD lb_Expert bx_statusMsgBar
fr_plChecklistFilter l_picListWarn1 l_picListWarn2 col_noteLines l_thumbVerticalL l_thumbVerticalR
l_thumbHorizontalL l_thumbHorizontalR l_url_usfm l_homePage l_community l_trainingVideos l_reportBugs
lb_trainingOnVimeo lb_chatBot lb_homePage lb_community lb_trainingOnVXsite lb_reportBugs lb_techFAQ
lb_learnHowTo l_giveFeedback lb_giveFeeback btn_about t_invisiblePassword
)");
        return std::set<std::string>(v.begin(), v.end());
    }();
    return ids;
}

// The plan treats these ids like the rest; toggleUIdetails makes the difference. As they are
// greyed and not hidden, code that asks whether a widget is visible still counts them as shown.
const std::set<std::string>& uiNoToggleVisible()
{
    static const std::set<std::string> ids = {"btn_resetDefaults", "btn_deleteConfig",    "lb_details",
                                              "tb_details",        "lb_checklist",        "tb_checklist",
                                              "ex_styNote",        "l_diglotSerialBooks", "t_diglotSerialBooks"};
    return ids;
}

// While this is empty, the experimental flag changes nothing in a plan. An id added here would be
// appended at every level below 6 when the flag is set, and left out of show at level 6 when it is
// not.
const std::vector<std::string>& uiExperimental()
{
    static const std::vector<std::string> ids;
    return ids;
}

// A page may stand under several switches: tb_TabsBorders is listed when c_thumbtabs or
// c_useOrnaments is on, or twice when both are. A switch that is off adds nothing, and no row
// hides anything. The window reads the state of the switches named here, so a new row needs no
// second entry elsewhere.
const std::vector<std::pair<std::string, std::vector<std::string>>>& showActiveTabs()
{
    static const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"c_includeillustrations", {"tb_Pictures"}},
        {"c_diglot", {"tb_Diglot", "fr_diglot"}},
        {"c_thumbtabs", {"tb_TabsBorders", "fr_tabs"}},
        {"c_useOrnaments", {"tb_TabsBorders", "fr_borders"}},
        {"c_inclFrontMatter", {"tb_Peripherals", "gr_importFrontPDF"}},
        {"c_inclBackMatter", {"tb_Peripherals", "gr_importBackPDF"}},
        {"c_autoToC", {"tb_Peripherals", "bx_ToC"}},
        {"c_frontmatter", {"tb_Peripherals", "gr_frontmatter"}},
        {"c_colophon", {"tb_Peripherals", "bx_colophon"}}};
    return rows;
}

// The handlers are named as text, so the compiler does not notice when one is renamed. A dialog
// known by two ids needs a row for each, both with the same handler.
const std::map<std::string, std::string>& dialogTriggers()
{
    static const std::map<std::string, std::string> m = {
        {"dlg_multiBookSelect", "onChooseBooksClicked"},
        {"dlg_about", "onAboutClicked"},
        {"dlg_password", "onLockUnlockSavedConfig"},
        {"dlg_generatePL", "onGeneratePicListClicked"},
        {"dlg_generateFRT", "onGenerateClicked"},
        {"dlg_fontChooser", "getFontNameFace"},
        {"dlg_features", "onFontFeaturesClicked"},
        {"dlg_multProjSelector", "onChooseTargetProjectsClicked"},
        {"dlg_gridsGuides", "adjustGridSettings"},
        {"dlg_overlayCredit", "onOverlayCreditClicked"},
        {"dlg_sbPosition", "onSBpositionClicked"},
        {"dlg_strongsGenerate", "onGenerateStrongsClicked"},
        {"dlg_generateCover", "onGenerateCoverClicked"},
        {"dlg_borders", "onSBborderClicked"},
        // The grid dialog's own id (the row above names it by an older one).
        {"dlg_gridSettings", "adjustGridSettings"},
        // The copy dialog's own id, likewise.
        {"dlg_multiProjSelector", "onChooseTargetProjectsClicked"},
        // The import settings stand in their dialog: a search finding one
        // opens it.
        {"dlg_importSettings", "onImportClicked"}};
    return m;
}

// Each entry is the middle part alone: "pw" becomes btn_pw_ok and btn_pw_cancel. The window turns
// these on after the plan, which undoes the hiding of the levels below 6.
const std::vector<std::string>& dialogButtonNames()
{
    static const std::vector<std::string> names = {"vaultry", "gnr8frt", "gnr8pl", "mbs",   "mps",    "pw",
                                                   "feats",   "font",    "guides", "ovrly", "strong", "sty"};
    return names;
}

// Asked both when hiding and when showing, so that the two stay in step. The prefix covers a grid
// such as gr_settingsLayout as well as the gr_settings_ grids of the settings groups.
bool isLayoutOnly(const std::string& id)
{
    // The images of the lock and the main menu show and hide with their buttons.
    static const std::set<std::string> ids = {"bx_topBar", "bx_folderLinks", "img_lockunlock", "img_menu_main"};
    return inkstave::startsWith(id, "gr_settings") || ids.count(id);
}

// The result is within 1 to 6 for any text. unreadable may be null; when given, it is written on
// every call, so the caller need not clear it.
int parseLevel(const std::string& text, bool* unreadable)
{
    if (unreadable)
        *unreadable = false;
    const std::string t(inkstave::trim(text));
    std::size_t used = 0;
    int n = 0;
    try {
        // stoi stops at the first character that is no digit: "3x" gives 3 with used at 1, which
        // the length check below rejects. It throws when there is no number at all and when the
        // number does not fit an int.
        n = std::stoi(t, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Empty text needs its own test: stoi throws, used becomes 0, and that equals the size of the
    // text.
    if (t.empty() || used != t.size()) {
        if (unreadable)
            *unreadable = true;
        return 4;
    }
    // A whole number out of range, such as 0 or 9, also gives 4 but is not reported as unreadable.
    return n < 1 || n > 6 ? 4 : n;
}

// Works on ids alone. The caller must apply the parts in order: hide first if asked, then the
// switched pages, then show; hiding last would undo the rest.
LevelPlan levelPlan(int level, const std::vector<std::string>& allControls,
                    const std::map<std::string, bool>& switchesOn, bool experimental)
{
    LevelPlan plan;
    std::vector<std::string> show;
    // Below 6 a control must be listed to appear; at 6 it appears unless it is left out.
    if (level < 6) {
        plan.hideAllFirst = true;
        // Level 1 takes neither list, 2 and 3 take the minimal one, 4 and 5 take both.
        if (level >= 2)
            show = uiMinimal();
        if (level >= 4)
            show.insert(show.end(), uiBasic().begin(), uiBasic().end());
        if (experimental)
            show.insert(show.end(), uiExperimental().begin(), uiExperimental().end());
    } else {
        // A switch missing from the map counts as off. These pages go into the plan without the
        // uiKeepHidden test below.
        for (const auto& [sw, pages] : showActiveTabs())
            if (auto it = switchesOn.find(sw); it != switchesOn.end() && it->second)
                plan.showSwitchedPages.insert(plan.showSwitchedPages.end(), pages.begin(), pages.end());
        const auto& exp = uiExperimental();
        for (const std::string& id : allControls)
            if (experimental || std::find(exp.begin(), exp.end(), id) == exp.end())
                show.push_back(id);
    }
    // Drops kept-hidden ids and repeats while keeping the order of first appearance; insert
    // reports false for an id already seen.
    std::set<std::string> seen;
    for (const std::string& id : show)
        if (!uiKeepHidden().count(id) && seen.insert(id).second)
            plan.show.push_back(id);
    return plan;
}

// The smaller list is asked first, so an id in both gets the lower level. An id in neither, known
// or not, gives 6.
int levelFor(const std::string& id)
{
    const auto& m = uiMinimal();
    if (std::find(m.begin(), m.end(), id) != m.end())
        return 2;
    const auto& b = uiBasic();
    if (std::find(b.begin(), b.end(), id) != b.end())
        return 4;
    return 6;
}

// "aaa" holds "aa" twice, at 0 and at 1. The search compares bytes, so case matters and any
// folding is up to the caller.
int countOverlapping(const std::string& hay, const std::string& needle)
{
    if (needle.empty())
        return static_cast<int>(hay.size()) + 1;
    int n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

// Each index row is a text with a widget id and a weight, and the rows of one widget add up: two
// occurrences in a row of weight 3 and one in a row of weight 1 score 7. An empty txt matches
// every row, longer texts more strongly.
std::vector<FindHit> findWidgets(const std::string& txt,
                                 const std::vector<std::pair<std::string, std::pair<std::string, int>>>& index,
                                 const std::map<std::string, std::string>& widgetnames)
{
    std::vector<FindHit> hits;
    // Keeps positions in hits, not pointers, because push_back may move the elements.
    std::map<std::string, std::size_t> at;
    for (const auto& [text, entry] : index) {
        const int n = countOverlapping(text, txt);
        if (!n || !widgetnames.count(entry.first))
            continue;
        // hits.size() is the place the new hit will take, which holds because the push follows at
        // once when the id is fresh.
        auto [it, fresh] = at.emplace(entry.first, hits.size());
        if (fresh)
            hits.push_back({entry.first, 0});
        hits[it->second].score += n * entry.second;
    }
    std::stable_sort(hits.begin(), hits.end(), [](const FindHit& a, const FindHit& b) { return a.score > b.score; });
    return hits;
}

} // namespace qs::window
