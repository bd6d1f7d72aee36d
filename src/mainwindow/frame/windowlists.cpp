/*
 * Supplies constant tables that describe the window's widgets, plus two small lookups over them.
 * Each list is a function-local static: it is built on the first call, C++ guards that
 * initialisation against concurrent callers, and the reference handed out stays valid until the
 * program exits. Callers therefore share one copy and cannot alter it. The tables refer to widgets
 * by plain text ids, so the compiler does not notice a misspelt or renamed one. Some entries are
 * full ids while others are bare names that need a prefix, and some carry a suffix after a bar, so
 * each list has to be read by its own rule.
 */
#include "mainwindow/frame/windowlists.h"

#include "services/i18n.h"

#include <algorithm>
#include <map>

namespace qs::window {

// After "Default" the rows are sorted by their four-letter ISO 15924 code, not by the display
// name: "Caucasian Albanian" comes before "Ahom, Tai Ahom" because Aghb sorts before Ahom. The
// uncoded entry Zzzz closes the list. A new row belongs at its code's place. Han has two rows,
// Hans and Hant, so simplified and traditional are chosen separately. The code is the stable half
// of a row, while the name is display text and may hold accents, commas and brackets, so a lookup
// should go by code.
const std::vector<ScriptRow>& allScripts()
{
    static const std::vector<ScriptRow> rows = {
        {"Default", "Zyyy"},
        {"Adlam", "Adlm"},
        {"Caucasian Albanian", "Aghb"},
        {"Ahom, Tai Ahom", "Ahom"},
        {"Arabic", "Arab"},
        {"Imperial Aramaic", "Armi"},
        {"Armenian", "Armn"},
        {"Avestan", "Avst"},
        {"Balinese", "Bali"},
        {"Bamum", "Bamu"},
        {"Bassa Vah", "Bass"},
        {"Batak", "Batk"},
        {"Bengali", "Beng"},
        {"Bhaiksuki", "Bhks"},
        {"Bopomofo", "Bopo"},
        {"Brahmi", "Brah"},
        {"Braille", "Brai"},
        {"Buginese", "Bugi"},
        {"Buhid", "Buhd"},
        {"Chakma", "Cakm"},
        {"Canadian Aboriginal Syllabics", "Cans"},
        {"Carian", "Cari"},
        {"Cham", "Cham"},
        {"Cherokee", "Cher"},
        {"Chorasmian", "Chrs"},
        {"Coptic", "Copt"},
        {"Cypro-Minoan", "Cpmn"},
        {"Cypriot", "Cprt"},
        {"Cyrillic", "Cyrl"},
        {"Devanagari", "Deva"},
        {"Dives Akuru", "Diak"},
        {"Dogra", "Dogr"},
        {"Deseret (Mormon)", "Dsrt"},
        {"Elbasan", "Elba"},
        {"Elymiac", "Elym"},
        {"Ethiopic (Geʻez)", "Ethi"},
        {"Georgian (Mkhedruli)", "Geor"},
        {"Glagolitic", "Glag"},
        {"Gunjala-Gondi", "Gong"},
        {"Masaram-Gondi", "Gonm"},
        {"Gothic", "Goth"},
        {"Grantha", "Gran"},
        {"Greek", "Grek"},
        {"Gujarati", "Gujr"},
        {"Gurmukhi", "Guru"},
        {"Hangul (Hangŭl, Hangeul)", "Hang"},
        {"Hanunoo (Hanunóo)", "Hano"},
        {"Han (Simplified)", "Hans"},
        {"Han (Traditional)", "Hant"},
        {"Hatran", "Hatr"},
        {"Hebrew", "Hebr"},
        {"Hiragana", "Hira"},
        {"Pahawh-Hmong", "Hmng"},
        {"Old Hungarian (Runic)", "Hung"},
        {"Old Italic (Etruscan, Oscan)", "Ital"},
        {"Javanese", "Java"},
        {"Kayah-Li", "Kali"},
        {"Katakana", "Kana"},
        {"Kawi", "Kawi"},
        {"Kharoshthi", "Khar"},
        {"Khmer", "Khmr"},
        {"Khojki", "Khoj"},
        {"Khitan (small)", "Kits"},
        {"Kannada", "Knda"},
        {"Kaithi", "Kthi"},
        {"Tai Tham (Lanna)", "Lana"},
        {"Lao", "Laoo"},
        {"Latin", "Latn"},
        {"Leke", "Leke"},
        {"Lepcha (Róng)", "Lepc"},
        {"Limbu", "Limb"},
        {"Linear A", "Lina"},
        {"Linear B", "Linb"},
        {"Lisu (Fraser)", "Lisu"},
        {"Lycian", "Lyci"},
        {"Lydian", "Lydi"},
        {"Mahajani", "Mahj"},
        {"Makasar", "Maka"},
        {"Mandaic, Mandaean", "Mand"},
        {"Manichaean", "Mani"},
        {"Marchen", "Marc"},
        {"Medefaidrin", "Medf"},
        {"Mende Kikakui", "Mend"},
        {"Meroitic Cursive", "Merc"},
        {"Meroitic Hieroglyphs", "Mero"},
        {"Malayalam", "Mlym"},
        {"Mongolian", "Mong"},
        {"Mro, Mru", "Mroo"},
        {"Meitei-Mayek", "Mtei"},
        {"Multani", "Mult"},
        {"Myanmar (Burmese)", "Mymr"},
        {"Nag Mundari", "Nagm"},
        {"Nandinagari", "Nand"},
        {"North Arabian (Ancient)", "Narb"},
        {"Nabataean", "Nbat"},
        {"New (Newar, Newari)", "Newa"},
        {"N’Ko", "Nkoo"},
        {"Nüshu", "Nshu"},
        {"Ogham", "Ogam"},
        {"Ol Chiki (Ol Cemet’, Santali)", "Olck"},
        {"Old Turkic, Orkhon Runic", "Orkh"},
        {"Oriya", "Orya"},
        {"Osage", "Osge"},
        {"Osmanya", "Osma"},
        {"Old Uyghur", "Ougr"},
        {"Palmyrene", "Palm"},
        {"Pau Cin Hau", "Pauc"},
        {"Old Permic", "Perm"},
        {"Phags-pa", "Phag"},
        {"Inscriptional Pahlavi", "Phli"},
        {"Psalter Pahlavi", "Phlp"},
        {"Phoenician", "Phnx"},
        {"Miao (Pollard)", "Plrd"},
        {"Inscriptional Parthian", "Prti"},
        {"Rejang (Redjang, Kaganga)", "Rjng"},
        {"Hanifi Rohingya", "Rohg"},
        {"Runic", "Runr"},
        {"Samaritan", "Samr"},
        {"Old South Arabian", "Sarb"},
        {"Saurashtra", "Saur"},
        {"Shavian (Shaw)", "Shaw"},
        {"Sharada", "Shrd"},
        {"Siddham, Siddhamātṛkā", "Sidd"},
        {"Sindhi, Khudawadi", "Sind"},
        {"Sinhala", "Sinh"},
        {"Sogdian", "Sogd"},
        {"Old Sogdian", "Sogo"},
        {"Sora-Sompeng", "Sora"},
        {"Sundanese", "Sund"},
        {"Syloti Nagri", "Sylo"},
        {"Syriac", "Syrc"},
        {"Tagbanwa", "Tagb"},
        {"Takri, Ṭāṅkrī", "Takr"},
        {"Tai Le", "Tale"},
        {"New-Tai-Lue", "Talu"},
        {"Tamil", "Taml"},
        {"Tai Viet", "Tavt"},
        {"Telugu", "Telu"},
        {"Tifinagh (Berber)", "Tfng"},
        {"Tagalog (Baybayin, Alibata)", "Tglg"},
        {"Thaana", "Thaa"},
        {"Thai", "Thai"},
        {"Tibetan", "Tibt"},
        {"Tirhuta", "Tirh"},
        {"Tangsa", "Tnsa"},
        {"Vai", "Vaii"},
        {"Vithkuqi", "Vith"},
        {"Warang-Citi", "Wara"},
        {"Wancho", "Wcho"},
        {"Old Persian", "Xpeo"},
        {"Yezidi", "Yezi"},
        {"Yi", "Yiii"},
        {"Zanabazar Square", "Zanb"},
        {"Uncoded script", "Zzzz"},
    };
    return rows;
}

// Sorted by name after "Default". The names use hyphens where a space might be expected, as in
// "Ol-Chiki", and must match the names of the built mappings to the letter. They are not keys into
// allScripts: that list writes "Meitei-Mayek" and "N’Ko" where this one has "Meetei-Mayek" and
// "Nko", and Tai Tham has two digit sets here, Hora and Tham, against a single script row.
const std::vector<std::string>& allDigits()
{
    static const std::vector<std::string> names = {
        "Default",
        "Adlam",
        "Ahom",
        "Arabic-Indic",
        "Balinese",
        "Bengali",
        "Bhaiksuki",
        "Brahmi",
        "Chakma",
        "Cham",
        "Devanagari",
        "Ethiopic",
        "Extended-Arabic",
        "Fullwidth",
        "Gujarati",
        "Gunjala-Gondi",
        "Gurmukhi",
        "Hanifi-Rohingya",
        "Hebrew",
        "Javanese",
        "Kannada",
        "Kayah-Li",
        "Khmer",
        "Khudawadi",
        "Lao",
        "Lepcha",
        "Limbu",
        "Malayalam",
        "Masaram-Gondi",
        "Meetei-Mayek",
        "Modi",
        "Mongolian",
        "Mro",
        "Myanmar",
        "Myanmar-Shan",
        "Myanmar-Tai-Laing",
        "New-Tai-Lue",
        "Newa",
        "Nko",
        "Nyiakeng-Puachue-Hmong",
        "Ol-Chiki",
        "Oriya",
        "Osmanya",
        "Pahawh-Hmong",
        "Rumi",
        "Saurashtra",
        "Sharada",
        "Sinhala-Lith",
        "Sora-Sompeng",
        "Sundanese",
        "Tai-Tham-Hora",
        "Tai-Tham-Tham",
        "Takri",
        "Tamil",
        "Telugu",
        "Thai",
        "Tibetan",
        "Tirhuta",
        "Vai",
        "Wancho",
        "Warang-Citi",
    };
    return names;
}

// An entry is not necessarily a bare id: "fcb_chklstFilter|0.75" carries a width factor, so code
// that looks up the widget must cut the text at the bar first. The other entries have no bar and
// leave the renderer's width alone.
const std::vector<std::string>& renderedCombos()
{
    static const std::vector<std::string> ids = {
        "fcb_project",           "fcb_fontdigits",          "fcb_script",
        "fcb_textDirection",     "fcb_glossaryMarkupStyle", "fcb_fontFaces",
        "fcb_featsLangs",        "fcb_leaderStyle",         "fcb_picaccept",
        "fcb_pubusage",          "fcb_pubaccept",           "fcb_chklstFilter|0.75",
        "fcb_gridUnits",         "fcb_gridOffset",          "fcb_fnHorizPosn",
        "fcb_xrHorizPosn",       "fcb_snHorizPosn",         "fcb_filterXrefs",
        "fcb_colXRside",         "fcb_outputFormat",        "fcb_stytcVpos",
        "fcb_strongsMajorLg",    "fcb_strongswildcards",    "fcb_strongsNdxBookId",
        "fcb_xRefExtListSource", "fcb_sbBorderStyle",       "fcb_qsxMapBook"};
    return ids;
}

// Compares the part of each entry before the bar with the id. "fcb_chklstFilter" is found through
// its entry with the factor, whereas passing the whole "fcb_chklstFilter|0.75" gives false, as
// does an empty id. The match is exact and case-sensitive, and the list is short enough for a
// plain scan.
bool isRenderedCombo(const std::string& id)
{
    const auto& ids = renderedCombos();
    // Without a bar, find returns npos and substr then yields the whole entry, so both kinds of
    // entry go through the same comparison.
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& c) { return c.substr(0, c.find('|')) == id; });
}

// The class names here are the selectors used in windowCss, so renaming one, such as "stybutton",
// means changing both places. A widget may stand under more than one class: "btn_refreshFonts" and
// "btn_refreshCaptions" are listed under both "printbutton" and "stybutton" and collect the rules
// of both. Unlike in renderedCombos, a bar is part of the id here, as in "lb_style_gloss|rb", and
// must not be cut off. The pairs keep the order they are written in.
const std::vector<std::pair<std::string, std::vector<std::string>>>& objectClasses()
{
    static const std::vector<std::pair<std::string, std::vector<std::string>>> classes = {
        {"printbutton",
         {"b_print", "btn_refreshFonts", "btn_createZipArchiveXtra", "btn_Generate", "b_reprint", "btn_refreshCaptions",
          "btn_adjust_diglot"}},
        {"sbimgbutton", {"btn_sbFGIDia", "btn_sbBGIDia"}},
        {"smallbutton",
         {"btn_dismissStatusLine", "btn_imgClearSelection", "btn_requestPermission", "btn_requestIllustrations",
          "c_createDiff", "c_quickRun"}},
        {"tinybutton", {"col_noteLines"}},
        {"fontbutton", {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"}},
        {"mainnb", {"nbk_Main"}},
        {"viewernb", {"nbk_Viewer", "nbk_PicList"}},
        {"scale-slider", {"s_viewEditFontSize", "s_coverShadingAlpha", "s_coverImageAlpha"}},
        {"thumbtabs", {"l_thumbVerticalL", "l_thumbVerticalR", "l_thumbHorizontalL", "l_thumbHorizontalR"}},
        {"stylinks",
         {"lb_style_c", "lb_style__v", "lb_style_s", "lb_style_r", "lb_style_v", "lb_style_f", "lb_style_x",
          "lb_style_fig", "lb_style_rb", "lb_style_gloss|rb", "lb_style_toc3", "lb_style_x-credit", "lb_omitPics",
          "lb_style_cat:coverfront|esb", "lb_style_cat:coverback|esb", "lb_style_cat:coverspine|esb",
          "lb_style_cat:coverwhole|esb"}},
        {"stybutton",
         {"btn_resetCopyright", "btn_rescanFRTvars", "btn_resetColophon", "btn_resetFNcallers",  "btn_resetXRcallers",
          "btn_styAdd",         "btn_styEdit",       "btn_styDel",        "btn_styReset",        "btn_refreshFonts",
          "btn_plAdd",          "btn_plDel",         "btn_plGenerate",    "btn_resetTabGroups",  "btn_adjust_spacing",
          "btn_adjust_top",     "btn_adjust_bottom", "btn_resetGrid",     "btn_refreshCaptions", "btn_sb_rescanCats",
          "btn_addMaps2",       "btn_editMaps2"}},
    };
    return classes;
}

// The text is a string literal, so the pointer stays valid for the whole run and must not be
// freed. Rules such as those for "changed", "highlighted" and "warning" have no entry in
// objectClasses; they take effect when code adds the class to a widget.
const char* windowCss()
{
    // The css delimiter lets the text contain quotes and brackets such as those of rgb(64, 64, 64)
    // without ending the literal. Order matters among rules of equal weight, since the later one
    // wins: a widget that is both "highlighted" and "warning" gets the light pink background.
    // Several rules clear background-image because a theme may paint a button's face as an image,
    // which would cover the colour.
    return R"css(
.printbutton:active { background-color: chartreuse; background-image: none; }
.sbimgbutton:active { background-color: lightskyblue; font-weight: bold; }
.smallbutton { font-size: 10px; min-height: 0pt; min-width: 10px; padding: 1px; }
.tinybutton { font-size: 3pt; border-width: 0; min-height: 0pt; min-width: 10px; padding: 0pt; }
.fontbutton { font-size: 12px; }
.stybutton { font-size: 12px; padding: 4px 6px; }
.scale-slider trough { min-height: 5px; }
tooltip * { color: rgb(255, 255, 255); }
tooltip { background-color: rgb(64, 64, 64); }
.stylinks { font-weight: bold; text-decoration: none; padding: 1px 1px; }
progressbar, progressbar trough, entry.progress, entry progress, entry trough { min-height: 24px; }
.mainnb tab { min-height: 0pt; margin: 0pt; padding-bottom: 6pt; }
.mainnb tab:checked { background-color: lightsteelblue; }
.mainnb tab:checked label { font-weight: bold; }
.viewernb { background-color: #d3d3d3; }
.viewernb tab { min-height: 0pt; margin: 0pt; padding-bottom: 3pt; }
.graybox { background-color: #ecebea; }
.smradio { font-size: 11px; padding: 1px 1px; }
.changed { font-weight: bold; }
.blue-label { color: blue; font-weight: bold; }
.red-label { color: red; }
.backsettingsfrt text { background-color: #fffff0; }
.backsettingsadj text { background-color: #fff0ff; }
.backsettings1 text { background-color: #f0f0ff; }
.backsettings2 text { background-color: #fff0f0; }
.backsettings3 text { background-color: #f0fff0; }
.update-blue { color: #3498db; }
.update-orange { color: #f39c12; }
.update-red { color: #e74c3c; }
button { transition: background-color 0.3s ease-in-out, color 0.3s ease-in-out; }
.highlighted { background-color: peachpuff; background-image: none; }
combobox.highlighted { border: 3px solid peachpuff; border-radius: 4px; }
.yellowlighted { background-color: rgb(255, 255, 102); background-image: none; }
.attention { background-color: lightblue; background-image: none; }
.warning { background-color: lightpink; font-weight: bold; color: darkred; }
)css";
}

// These are bare names: "Main" has to become "nbk_Main" before a widget can be looked up, and that
// is the id objectClasses styles as "mainnb". An entry that already had the prefix would get it
// twice.
const std::vector<std::string>& recordedNotebooks()
{
    static const std::vector<std::string> names = {"Main", "Viewer", "PicList", "fnxr", "Import", "Advanced"};
    return names;
}

// Full ids, used as they stand. A page added to the window that makes no sense without a project
// needs its id here, or it is usable from the start. "fr_savedLayout" is the one entry that does
// not begin with "tb_".
const std::vector<std::string>& projectWidgets()
{
    static const std::vector<std::string> ids = {
        "fr_savedLayout", "tb_Layout",      "tb_Font",    "tb_Body",        "tb_NotesRefs", "tb_HeadFoot",
        "tb_Pictures",    "tb_Advanced",    "tb_Logging", "tb_TabsBorders", "tb_Diglot",    "tb_StyleEditor",
        "tb_Viewer",      "tb_Peripherals", "tb_Cover",   "tb_Finishing",   "tb_PoD"};
    return ids;
}

// Full ids again, matched without a factor or prefix. They are largely controls for choosing
// books, moving about and viewing or printing, such as the zoom level and the page number. A
// control that is missing here counts as a change to the configuration when it is set, so a new
// one that only affects the view belongs in the list.
const std::vector<std::string>& uiUnchanged()
{
    static const std::vector<std::string> ids = {
        "r_book",       "t_chapto",     "t_chapfrom",        "ecb_booklist",  "ecb_savedConfig",
        "l_statusLine", "c_bkView",     "s_pdfZoomLevel",    "t_pgNum",       "b_reprint",
        "fcb_project",  "l_menu_level", "btn_prvOpenFolder", "btn_prvSaveAs", "btn_prvOpen",
        "btn_prvPrint"};
    return ids;
}

// Position carries meaning: counting from 0, "FinalSFM" is 2 and "Settings1" is 5, so a name
// inserted in the middle shifts the pages after it. The names are bare, and "TeXfile" stands for
// the id "tb_TeXfile".
const std::vector<std::string>& viewerPages()
{
    static const std::vector<std::string> pages = {"FrontMatter", "AdjList",   "FinalSFM",  "TeXfile",
                                                   "XeTeXlog",    "Settings1", "Settings2", "Settings3"};
    return pages;
}

// Turns a stage code into translated text for the user. The run number matters for "lo" alone: run
// 2 gives "Redoing layout 2...", run 0 gives "Laying out...", and "pr" gives "Processing..."
// whatever the run.
std::string progressText(const std::string& stage, int run)
{
    if (stage.empty())
        return {};
    // This comes before the table lookup because the table also has an "lo" entry, which serves
    // the first layout. The number is appended after translation, so translators see the fixed
    // words only.
    if (stage == "lo" && run > 0)
        return _("Redoing layout ") + std::to_string(run) + "...";
    // The table keeps the untranslated texts; translation happens at the return, on each call,
    // rather than once when the table is built.
    static const std::map<std::string, const char*> texts = {
        {"gp", "Gathering pics..."}, {"pr", "Processing..."}, {"lo", "Laying out..."},
        {"xp", "Making PDF..."},     {"fn", "Finishing..."},  {"al", "Analyzing Layout..."}};
    auto it = texts.find(stage);
    // An unknown stage gives an empty text rather than an error, the same result as no stage.
    return it == texts.end() ? std::string() : _(it->second);
}

} // namespace qs::window
