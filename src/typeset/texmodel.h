// The TeX settings model of one print job: a flat map from names to values
// holding every setting of the configuration in the form the job's TeX file
// and the macro layer expect, plus the values derived from them (paths
// relative to the print folder, running heads, note rules, margin ratios,
// separators, plug-in names). It is filled from the view through the
// settings vocabulary and the expert options, and expands "template.tex"
// into the job's TeX file.
#pragma once

#include "core/modelview.h"
#include "core/value.h"
#include "services/base/error.h"
#include "typeset/bookconvert.h"
#include "typeset/typeseterror.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkstave {
class Grammar;
}

namespace qs {

class Piclist;
class ViewApi;
class Xrefs;
class Interlinear;
class TriggerMap;

// A failure while filling the model or expanding the template (a failing
// conversion, an unknown placeholder, a missing template).
class TexModelError : public TypesetError {
public:
    using TypesetError::TypesetError;
};

// Where one job lies and what else the model needs of the view model beyond
// its settings by widget id.
struct TexSetup {
    std::string prjid;
    std::string cfgid;
    std::filesystem::path prjdir;    // the project folder
    std::filesystem::path shareddir; // the project's shared settings folder (no configuration)
    std::filesystem::path cfgdir;    // the configuration's settings folder
    std::filesystem::path printdir;  // the configuration's print folder
    std::filesystem::path macrosdir; // the TeX macro folder
    std::filesystem::path datadir;   // the program's data folder
    std::string gitversion;          // the program version with its revision
    // The user's TeX variables, in order (name, value), read when the TeX
    // file is written; none when not given.
    std::function<std::vector<std::pair<std::string, std::string>>()> vars;
    // Side margin, top margin, bottom margin, header position, footer
    // position, rule position (then two label positions and the header font
    // size), all in millimetres. When not given, they are computed from the
    // settings with the regular font as the header font.
    std::function<std::array<double, 9>()> margins;
    // The job's date; the local time now when not given.
    std::optional<std::time_t> now;
    // The view's own date stamp (setting "_date", "_pdfdate", "_xmpdate");
    // when not given the model sets them through the view.
    std::function<void()> stampDate;
};

class TexModel : public TexLookup {
public:
    // One key of the feature-snippet table: model key, widget and whether
    // the snippet is on whatever the value.
    struct SnippetRow {
        const char* key;
        const char* widget;
        bool always;
    };
    static const std::vector<SnippetRow>& snippetTable();
    static constexpr int qsxversion = 6;

    TexModel(ModelView& view, TexSetup setup, bool inArchive = false);
    ~TexModel() override;

    // Indexing: at() fails for an absent key (TexModelError naming it).
    const Value& at(std::string_view key) const;
    Value& operator[](const std::string& key) { return map_[key]; }
    bool has(std::string_view key) const { return map_.find(std::string(key)) != map_.end(); }
    // The value's text ("" for an absent key).
    std::string text(std::string_view key) const;
    std::size_t size() const { return map_.size(); }
    const std::unordered_map<std::string, Value>& values() const { return map_; }

    // List values: the book codes ("project/bookids") and book files
    // ("project/books") of the job. The key also holds the list joined by
    // blanks.
    void setList(const std::string& key, std::vector<std::string> items);
    const std::vector<std::string>& list(std::string_view key) const;

    // TexLookup.
    std::string get(std::string_view name) const override { return text(name); }
    bool inArchive() const override { return inArchive_; }

    // (print folder, project folder).
    std::pair<std::string, std::string> docdir() const;
    // Refills the model from the view.
    void update();
    void updatefields(const std::vector<std::string>* keys = nullptr);
    void calcRuleParameters();
    void processHdrFtr();
    void calculateMargins();

    // Truth of a value: an absent key, "%" and "false" are false, every other
    // value (the empty text included) is true. With t, the value must equal
    // it; else with f, it must differ from it.
    bool asBool(std::string_view key, std::optional<std::string> t = std::nullopt,
                std::optional<std::string> f = std::nullopt) const;
    // Reasons that forbid the job; empty when it may run.
    std::vector<std::string> prePrintChecks() const;
    // (page height, text-block top, text-block bottom) in TeX points.
    std::tuple<double, double, double> getTextBlockSize() const;

    std::string mirrorHeaders(const std::string& h, bool dig = false) const;
    static std::string addLR(const std::string& t, bool pri);

    // The text of the job's TeX file, expanded from the template. filedir is
    // the folder of the converted books, extra is inserted into every book
    // file name before its first dot.
    std::string asTex(const std::filesystem::path& templ, const std::string& filedir = ".",
                      const std::string& jobname = "Unknown", const std::string& extra = "", bool diglots = false);
    // Expands the template and writes "<jobname>.tex" into the print folder
    // (UTF-8, atomically); gives the file's path.
    std::filesystem::path writeTex(const std::filesystem::path& templ, const std::string& jobname,
                                   const std::string& extra = "", bool diglots = false);
    // Fills one template line (placeholders "{key}", doubled braces).
    std::string fillLine(std::string_view line, const TexModel* side = nullptr, const std::string& sidecode = "") const;

    // Sets restag to the \\includepdf lines of the given PDFs that exist: in a
    // print, of copies in file_dir named "<jobname>-front1.pdf" ("back"; a
    // PDF with pages without content repaired), made afresh each time; in an
    // archive, of the PDFs themselves.
    void prep_pdfs(const std::vector<std::string>& files, const std::string& restag,
                   const std::filesystem::path& file_dir);

    // The section-introduction ids to place before a book (each once per job).
    std::vector<std::string> getinsertname(const std::string& bk);

    // ---- Book conversion (bookconvert.cpp) ----
    // Converts one book into outdir and gives the written file's name (see
    // bookconvert.h). bk: a book code or a module file name; prjdir: the
    // project folder read from; bkindex: the book's position in the job
    // (change-rule errors are reported for the first book only). A missing
    // source file raises std::runtime_error.
    std::string convertBook(const std::string& bk, const ChapRange& chaprange, const std::filesystem::path& outdir,
                            const std::filesystem::path& prjdir, bool isbk = true, int bkindex = 0,
                            const std::optional<ReversifyTarget>& reversify = std::nullopt);
    // Runs the user's conversion script on a file; gives the path of its
    // output, or the input path when no script runs.
    std::filesystem::path runConversion(const std::filesystem::path& infpath, const std::filesystem::path& outdir);
    // Parses USFM text with the project's grammar; parse problems (other
    // than unknown markers) are reported with reason.
    std::unique_ptr<Usfm> makeUSFM(const std::string& txt, const std::string& bk, const std::string& reason = {});
    // Reports a change-rule failure.
    void changeError(const std::string& txt);
    // Whether the job's style sheets (or USFM itself) know the marker.
    bool knowsMarker(std::string_view marker);

    // ---- Rules generated from the settings (localchanges.cpp, glossary.cpp) ----
    // Builds the rules for book bk (kept in localChanges): the writing
    // system's rules, then the rules of the settings in their fixed order.
    // printer gives the glossary book and the printed books (null: no
    // glossary filter or footnotes). A rule that cannot be built is reported
    // once per job with the setting it came from, and left out.
    const ChangeList& makelocalChanges(ViewApi* printer, const std::string& bk, const ChapRange* range = nullptr);
    // The same rules as a print job uses them: built once for all the books
    // they are alike for, as the settings stay as they are during a job (a
    // model serves one job). The list stays while the model lives.
    const ChangeList& jobLocalChanges(ViewApi* printer, const std::string& bk, const ChapRange* range = nullptr);
    // Appends one rule per entry of the project's glossary book: each marked
    // occurrence of the word is followed by a footnote with its definition.
    void makeGlossaryFootnotes(ViewApi* printer, const std::string& bk);
    // Fills found_glosses with the glossary keys the printed scripture books
    // mark, then, "document/glossarydepth" times, the keys that the entries
    // of those mark in turn.
    void filterGlossary(ViewApi& printer);
    ChangeList localChanges;
    // The rules of the book handed its rules last (the introductions book
    // takes them too): those of the job's lists under this key, or
    // localChanges.
    std::optional<std::pair<const void*, int>> lastJobKey_;
    const ChangeList& lastLocalChanges() const { return lastJobKey_ ? jobChanges_.at(*lastJobKey_) : localChanges; }
    // by the printer and whether the book has chapter labels of its own
    std::map<std::pair<const void*, int>, ChangeList> jobChanges_;
    std::set<std::string> found_glosses, processed_glosses;
    // The job's picture list for the anchors of pictures in non-scripture
    // books (null: none, so such pictures are left out) and the diglot
    // side's suffix of its book codes.
    const Piclist* piclist = nullptr;
    std::string diglotSuffix;

    // ---- Front matter, introductions and picture credits (frontmatter.cpp) ----
    // Expands the configuration's "FRTlocal.sfm" into the front-matter book
    // outfname (peripherals of the project's FRT and INT books pulled in by
    // id, blank lines, cover images); sets project/frontfile. The cover's
    // divisions (coverfront, coverspine, coverback, coverwhole) go to a file
    // of their own beside it, named by project/coverfile. Nothing is
    // written without the template. A barcode marker's ISBN is turned into
    // its bars; one that is not an ISBN is drawn as nothing and named in
    // frontMatterProblems.
    void createFrontMatter(const std::filesystem::path& outfname);
    std::vector<std::string> frontMatterProblems;
    // Writes the project's INT book with an id on every known peripheral to
    // outfname and sets project/intfile; nothing without an INT file name.
    std::optional<std::filesystem::path> addInt(const std::filesystem::path& outfname);
    // The text of peripheral k of the project's FRT and INT books, or the
    // remark "\rem zgetperiph|k\*".
    std::string _doperiph(const std::string& k);
    // The languages whose picture credits the front matter or colophon asks
    // for (\zimagecopyrights<lang>), with the marker that carries them.
    void analyzeImageCopyrights();
    // The TeX definitions \zimagecopyrights<lang> from the last pass's
    // "<job>.picpages"; empty when there is none.
    std::string generateImageCopyrightText();
    std::map<std::string, std::string> frontperiphs, imageCopyrightLangs;

    // Change rules of the configuration by pass (read on first use).
    ChangesByPass changes;
    // How often each source file has been written in this job.
    std::map<std::string, int> usedfiles;
    ConversionHooks convhooks;
    // The job's cross-reference source (made on the first
    // createXrefTriggers) and interlinear glosses (jobsources.cpp).
    std::shared_ptr<Xrefs> xrefs;
    std::shared_ptr<Interlinear> interlinear;
    // Adds the book's notes from the configured cross-reference list.
    TriggerMap& createXrefTriggers(const std::string& bk, const std::filesystem::path& prjdir, TriggerMap& triggers);

    ModelView& view() { return view_; }
    const ModelView& view() const { return view_; }
    const TexSetup& setup() const { return setup_; }

    std::set<std::string> plugins;
    // Table-cell spans found in the converted books (kind, alignment, first, last).
    std::set<std::array<std::string, 4>> tablespans;
    std::map<std::string, std::string> inserts;
    // Secondary models of a diglot, by side code, in order.
    std::vector<std::pair<std::string, TexModel*>> diglots;
    // The line-spacing factor again, after the line spacing or the font
    // size were set from outside (a diglot side's own record).
    void refreshLineSpacing() { setLineSpacingAndHyphenation(); }
    // Writes the project's hyphenation list for the job's TeX ("/hyphenpath"
    // in the print folder) from the words the job read of the project's list
    // (never the project's file as it stands: it may have come from
    // elsewhere); nothing when the project has no list. Gives the file made.
    std::optional<std::filesystem::path> writeHyphenation();
    // The script code that "document/script" takes in place of the view's
    // (the script of the books printed, when the configuration sets none);
    // it stands when the model is refilled.
    void setBookScript(const std::string& code);

private:
    ModelView& view_;
    TexSetup setup_;
    bool inArchive_ = false;
    std::unordered_map<std::string, Value> map_;
    std::optional<std::string> bookScript_;
    std::map<std::string, std::vector<std::string>, std::less<>> lists_;
    std::map<std::string, std::string> hdrmappings_;
    std::shared_ptr<inkstave::Grammar> grammar_;
    std::shared_ptr<Hyphenation> hyphen_;
    bool hyphenRead_ = false;
    bool hyphenUnreadable_ = false;
    // The project's hyphenation list, read once; null when there is none or
    // it cannot be read (then hyphenUnreadable_ is set and the job leaves it
    // out of the TeX file too).
    const Hyphenation* projectHyphenation();

    std::set<std::string> reportedRules_;
    ViewApi* reportTo_ = nullptr; // where rules that cannot be built are reported
    void reportRule(const std::string& setting, const std::string& why);
    bool shownUnlessOff(const std::string& key, const char* widget) const;
    // The steps of makelocalChanges, in the order their rules run.
    void addScriptRules(const std::string& script);
    void addGlossaryRules(ViewApi* printer);
    void addMarkerSpacingRules();
    void addSliceRules();
    void addChapterLabelRules(const std::string& bk);
    void addOmissionRules(ViewApi* printer, const std::string& bk);
    void addPictureRules(const std::string& bk, bool scripture);
    void addWordBindingRules(bool scripture, bool module);
    void addOrphanRules();
    void addNoteRules();
    void addLayoutRules(const std::string& script, bool scripture);
    void addScriptRunRules(const std::string& script);
    void addTidyingRules();

    std::shared_ptr<inkstave::Grammar> bookGrammar();
    // Adds one generated rule; one that cannot be built is reported and
    // left out. Gives the rule added (for its short cuts), or null.
    ChangeRule* addLocalChange(const std::string& setting, std::string_view pattern,
                               std::variant<std::string, ReplaceFn> to, unsigned flags,
                               std::optional<ContextFn> context = std::nullopt, CallerPlace where = CallerPlace());
    // The same, with a quick test that passes over texts the rule cannot
    // change.
    ChangeRule* addLocalChange(const std::string& setting, std::string_view pattern,
                               std::variant<std::string, ReplaceFn> to, unsigned flags, MayChangeFn mayChange,
                               std::optional<ContextFn> context = std::nullopt, CallerPlace where = CallerPlace());

    std::string relpath(const std::filesystem::path& p) const;
    void setDate();
    // The steps of update, in order.
    void setFolders();
    void setPicturesAndMods();
    void setLineSpacingAndHyphenation();
    void copyOldModsSheet();
    void setPageGutter();
    void setFontContextAndMargins();
    void setArchiveBorders();
    void setDecorationsAndGrid();
    void setTocLeaders();
    void setCover();
    void setPluginsAndSeparators();
    std::vector<std::string> qsxfileLines(const std::string& filedir, const std::string& extra, bool diglots);
    std::vector<std::string> doqsxfile(const std::string& fname, bool diglots, const std::string& templ,
                                       const std::vector<std::string>* beforelast, std::optional<std::size_t> index);
    std::vector<std::string> extrafontLines() const;
    std::string horizNoteSpacing() const;
    std::vector<std::string> optimizePoetry() const;
    std::vector<std::string> snippetLines();
    std::vector<std::string> defzvarLines() const;
};

// The file-valued decoration and include settings: enabling widget, view
// attribute, model key and default file, or for a list of files a TeX
// template with "{}" for each file.
struct BorderRow {
    const char* widget;
    const char* attr;
    const char* key;
    const char* dflt;
};
const std::vector<BorderRow>& borders();
// Peripheral title in lower case -> peripheral id (27 entries).
const std::vector<std::pair<std::string, std::string>>& periphids();

// A file name that TeX and its file search read as it stands: the characters
// they read specially (\ { } $ & # ^ % ~ " and blanks) and control
// characters (a line break would end the line that names it) become "-". The job's
// own files (its TeX file, book copies) are named so; the delivered PDF keeps
// the configuration's name.
std::string texSafeName(std::string_view name);

// Turns the included PDFs into TeX lines: copies without pages lacking
// content are made through this hook when one is set (the PDF finishing
// sets it): it writes a repaired copy of in to out and returns true, or
// returns false when in needed no repair (nothing is written then).
using PdfSanitiser = std::function<bool(const std::filesystem::path& in, const std::filesystem::path& out)>;
void setPdfSanitiser(PdfSanitiser sanitiser);

// A value as the job's TeX file writes it: texts as they are, whole numbers
// in decimal, fractions in shortest form with ".0" for whole values, truth
// values "True"/"False", an absent value "None".
std::string templateText(const Value& v);

} // namespace qs
