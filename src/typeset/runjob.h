// One print job: converts the chosen books of a view's configuration into
// the print folder, writes the job's TeX file, runs the XeTeX passes and
// xdvipdfmx with the TeX environment given to each child, finishes the PDF
// and reports the outcome (log summary, errors, the view's finished hook).
#pragma once

#include "core/jobstarter.h"
#include "typeset/jobpictures.h"
#include "typeset/polyglot.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace qs {

class ViewModel;
class TexModel;
class TOC;
class JobReport;
class FolderLock;
struct RunOptions;
struct ErrorOptions;
struct Options;

// Result codes besides XeTeX's own exit status.
// What a run at a forced looseness adds to the name of XeTeX's files.
inline constexpr const char* kLoosenessJobSuffix = "-looseness";
// No difference PDF could be made (its base missing, a PDF that cannot be
// read, pages of another size); the PDF itself was made.
inline constexpr int kResDiffFailed = 2;
inline constexpr int kResFinishingFailed = 3;
inline constexpr int kResXdvipdfmxFailed = 4;
inline constexpr int kResJobFailed = 5;    // the job itself failed (an exception); the message was reported
inline constexpr int kResNotStarted = 127; // xetex could not be started
inline constexpr int kResSignalBase = 128; // xetex was killed by signal n: 128 + n

class RunJob : public PrintJob {
public:
    // One entry of the job list: the book and the references printed of it.
    struct Job {
        std::string book;
        std::vector<std::string> refs;
    };

    RunJob(ViewModel& printer, std::filesystem::path scriptsdir, std::filesystem::path macrosdir, Options& args,
           bool inArchive = false);
    ~RunJob() override;

    void doit(bool noview) override;

    // Consecutive references to one book form one job, in order.
    static std::vector<Job> formJobs(const std::vector<std::pair<std::string, std::string>>& bookrefs);
    // The file search the TeX programs are given: the macros folder first
    // (and its subfolders: the program's macros are found before anything
    // else of their names), then the print folder without its subfolders,
    // then the entries of the inherited TEXINPUTS (the process's own, never
    // changed). A folder whose name the file search would read as its own
    // syntax is given relative to the print folder, where the TeX programs
    // run ("." for the print folder itself); throws TypesetError when even
    // that name holds such a character.
    static std::string texinputs(const std::string& inherited, const std::filesystem::path& printdir,
                                 const std::filesystem::path& macrosdir);
    // The memory allocator's settings the TeX programs run with: the heap
    // is kept, not handed back to the system and faulted in again page by
    // page (xdvipdfmx does so for every page), and large blocks are laid
    // on huge pages where the system offers them (XeTeX's tables, filled at
    // every start). Settings the process inherited (GLIBC_TUNABLES) stand.
    static std::string allocatorTunables(const std::string& inherited);
    // Whether the TeX file search can list a folder: its name holds none of
    // the characters the search reads as its own syntax.
    static bool searchable(const std::filesystem::path& dir);
    // Keeps n older versions of pdf: <stem>_1.pdf is the newest copy.
    static void keepVersions(const std::filesystem::path& pdf, int n);
    // A diglot's merge setting split into (merge mode, synchronisation):
    // "scores-verse" gives ("scores", "verse"); empty, "True" or "False"
    // give ("doc", "normal").
    static std::pair<std::string, std::string> mergeModeOf(const std::string& setting);

    ViewModel& printer;
    std::filesystem::path scriptsdir, macrosdir;
    Options& args;
    bool inArchive = false;

    std::filesystem::path tmpdir = ".";
    int maxRuns = 1;
    std::string ispdfxa = "Screen";
    bool noview = false;
    std::atomic<bool> busy{false};
    std::string prjid;
    std::filesystem::path prjdir;
    std::vector<std::string> texfiles, books, picfiles, loglines, rerunReasons;
    std::vector<std::string> bookcodes; // the books printed (a module's file name for a module)
    std::map<std::string, std::filesystem::path> extrafiles;
    std::optional<std::filesystem::path> coverfile;
    int passes = 0;                // XeTeX passes run
    bool xetexFailed = false;      // the passes ended on XeTeX's failure (res is its status)
    std::string xetexError;        // XeTeX's own last error line of the last pass
    std::string failure;           // why the job failed outside XeTeX and xdvipdfmx
    std::filesystem::path pdfname; // the delivered PDF

private:
    // One secondary text of a diglot (diglotjob.cpp).
    struct Side {
        std::string code;
        ViewModel* view = nullptr;
        PolyglotConfig record;
        std::unique_ptr<TexModel> model;
    };
    std::vector<Side> sides_;
    std::map<std::string, std::optional<std::string>> env_;
    std::filesystem::path macros_;          // the macros folder TeX is given
    std::unique_ptr<FolderLock> printLock_; // the print folder, while the job runs
    std::unique_ptr<JobReport> report_;     // the layout report, for one run
    // The pictures the job's list asks for, and the list's lines left out
    // when it was read: those that did not print are named when it ends.
    std::vector<ListedPicture> listedPictures_;
    std::set<std::string> partialBooks_; // books printed in part (chapters, a slice)
    std::vector<std::string> picturesLeftOut_;
    // Names the pictures of the list that the print left out.
    void reportPicturesNotPrinted(const std::string& job);

    void run(bool noview);
    void fail(const std::string& text);
    void checkForMissingDecorations(TexModel& model);
    std::vector<std::string> dojob(const std::vector<Job>& jobs, TexModel& model);
    std::vector<std::string> sharedjob(const std::vector<std::string>& jobbooks, TexModel& model, bool diglots = false);
    // Each diglot side's introductions as <job>_INT<code>.SFM; the main
    // model's project/intfile that reads them all, side by side.
    std::string diglotIntroductions(TexModel& model, const std::string& texjob);
    // The diglot branch: whether the view prints a diglot; the secondary
    // sides' views and models (false when the job ended); the conversions,
    // merges and the shared part.
    bool isDiglotJob() const;
    // A side whose configuration leaves the script unset prints with the
    // script of the books it prints, not the one guessed from its
    // project's first books.
    static void takeScriptOfBooks(TexModel& model, ViewModel& view, const std::vector<Job>& jobs);
    bool prepareDiglot(std::vector<Job>& jobs, TexModel& model);
    std::vector<std::string> digdojob(const std::vector<Job>& jobs, TexModel& model);
    // How far the page border's art reaches into the top and bottom
    // margins, for the running heads (through the layout step).
    void measurePageBorder(TexModel& model);
    void setupEnvironment(TexModel& model);
    // Where the pictures, PDFs and files xdvipdfmx reads may lie: the
    // folders of the job (the project, the print folder, the macros and the
    // program's data, a diglot's other projects, the picture folder chosen)
    // and the files the file settings name.
    std::pair<std::vector<std::filesystem::path>, std::set<std::filesystem::path>> readScope(TexModel& model) const;
    // The files the job's TeX reads besides the macros and what the job
    // writes, copied into the print folder and named there (jobinputs.cpp):
    // TeX searches nothing else.
    void stageInputs(TexModel& model, const std::string& texjob);
    // The configuration's own style sheets (custom.sty, quireset-mods.sty,
    // quireset.sty, of every text of a diglot) as TeX is to read them: a
    // checked copy in the print folder ("<job>-[<side>-]<sheet>") without
    // the values that do not fit their keys, which are reported with file,
    // line, marker, key and value.
    void stageCheckedStyles(TexModel& model, const std::string& texjob);
    // The pictures the style sheets name (BgImage, FgImage; a cover's
    // background), copied into the print folder's "tmpPics" and named there
    // by a sheet read last; sets project/stylepics_ to its name (and its
    // switch).
    void stageStylePictures(TexModel& model, const std::string& texjob);
    // The TeX additions switched on, copied as "<job>-quireset-mods.tex"
    // ("-premods"); one whose file is missing is switched off for the job,
    // and the user told.
    void stageTexAdditions(TexModel& model, const std::string& texjob);
    // The adjustment lists of the job's books, as checked rows in
    // "<job>-adj-<book copy>.adj".
    void stageAdjLists(TexModel& model, const std::string& texjob);
    // The decorations' files and the watermark, as "<job>-<name>.<ext>".
    void stageDecorations(TexModel& model, const std::string& texjob);
    void run_xetex(const std::string& texname, TexModel& model);
    // XeTeX's command line for a pass over texname (passes before it run).
    std::vector<std::string> passCommand(const std::string& texname) const;
    // Moves overlapping margin notes apart (the next pass reads them);
    // whether one moved, which raises a run limit of one to two.
    bool tidyNotes(const std::filesystem::path& mnotes, TexModel& model);
    // Ends the job at its time limit (--timeout), in program.
    void stoppedAt(const char* program);
    // The passes of a job whose books are typeset in parts side by side
    // (runapart.cpp): NotCut when the job is typeset in one run (it cannot
    // be cut, or is too small to gain), Unsettled when the parts' page
    // numbers did not settle (the job is then typeset in one run), Stopped
    // at the time limit; Done leaves the job's own files (its log, XDV,
    // positions, contents and pictures' pages) as one run would.
    enum class Apart { NotCut, Done, Stopped, Unsettled };
    Apart runApart(const std::string& texname, TexModel& model, const RunOptions& opts,
                   std::map<std::string, std::string>& stored, std::string& tocRewritten);
    // Sets the picture credits of the job's TeX file again from the pages
    // the last pass shipped the pictures on; whether their text changed.
    bool recredit(const std::string& texname, TexModel& model);
    // The name XeTeX's files take: the TeX file's, or with a forced
    // looseness that name and kLoosenessJobSuffix.
    std::string outputJob(const std::string& texname) const;
    // Removes what prints of this job killed on the way left behind: the
    // temporary files of writes that replace a file whole (".<name>.XXXXXX")
    // and xdvipdfmx's unfinished ".<name>.partial.pdf", any of them in the
    // print folder (its lock keeps other prints out), and those of this
    // job's PDFs beside it (other configurations' stay: they may be
    // printing).
    void removeLeftovers();
    // <job>_proc.xdv when finishing/extraxdvproc is set, else <job>.xdv.
    std::string getxdvname(const std::string& texname, TexModel& model) const;
    // Copies an XDV file through the colouring filter; false (with
    // `failure` set) when it cannot.
    bool processxdv(const std::filesystem::path& in, const std::filesystem::path& out);
    void guardedRun(const std::string& texname, TexModel& model);
    // Keeps the macros' table of contents as <job>_org.toc and writes its
    // sorted variants over it for the next pass.
    void rewriteToc(const std::filesystem::path& toc);
    // Writes the contents file a first pass reads: the job's books without
    // page numbers.
    void seedToc(const std::filesystem::path& toc, TexModel& model);
    // The sorted variants of a table, in the project's collation.
    void writeTocVariants(const TOC& t, const std::filesystem::path& toc);
    std::filesystem::path procpdfFile(const std::string& texname, TexModel& model) const;
    bool procpdf(const std::string& texname, TexModel& model);
    void done_job(const std::string& texname, TexModel& model);
    // The status line and log lines of the log summary (done_job).
    void summariseLog(const std::filesystem::path& log, std::ostream& out, bool headless);
    // The parse problems of the books printed, on the output and the
    // window's status line.
    void reportBookProblems(std::ostream& out, bool headless);
    // Writes the layout report <job>.html into the print folder.
    void writeReport(const std::string& job, TexModel& model);
    // The job's difference PDF (through the differ set by setPdfDiffer):
    // the file to show (the PDF itself when nothing differs or no
    // difference could be made, which also sets res to 2); nothing when no
    // base was chosen. diffCode_ keeps the differ's code (-1 when it wrote a
    // difference PDF); diffStale_ says whether an earlier difference PDF was
    // there when it failed, diffOut_ names it.
    std::optional<std::filesystem::path> createDiff();
    int diffCode_ = -1;
    std::filesystem::path diffBase_, diffOut_;
    bool diffStale_ = false;
    void reportXetexFailure(const std::string& failed, const ErrorOptions& eo);
    std::vector<std::string> parselog(const std::filesystem::path& log, bool* rerun, std::size_t lines);
    // The same from the log's text.
    static std::vector<std::string> logTail(const std::string& text, bool* rerun, std::size_t lines);
};

// Registers the print job with the job starter.
void registerRunJob();

// Why a print of the view is refused before XeTeX: settings that arrived
// from elsewhere name files outside the project (core/arrival.h,
// heldBackFiles), each named with its setting and value; none when nothing
// is held back.
std::optional<std::string> heldBackReason(const ViewModel& view);

// When a disk has less room than this, it counts as full.
inline constexpr std::uint64_t kNearlyFullDisk = 64 * 1024;

// Why a TeX program failed when the disk that holds dir is full: its output
// says so ("No space left on device") or the disk has no room left; names
// the disk by the folder it is mounted at. None otherwise.
std::optional<std::string> fullDisk(const std::filesystem::path& dir, std::string_view output);

// An adjustment list's rows as the macros read them ("<BOOK> <c.v>
// <+-n>[<paragraph>]", one a line), each checked; a line that is no such
// row, and a row's comment, are left out; with leftOut, each line that is
// not blank, no comment and no row is named there with its number.
std::string checkedAdjList(std::string_view text, std::vector<std::string>* leftOut = nullptr);

// What the job asks of the PDF finishing: outfname is the job's TeX file (the
// PDF that xdvipdfmx made is that name with ".tex" replaced by
// ".prepress.pdf"), pdffile the delivered PDF.
struct PdfFinishRequest {
    std::filesystem::path outfname, pdffile;
    std::string ispdfxa;
    bool burst = false; // finishing/extractinserts
    bool cover = false; // cover/makecoverpage
};
// Finishes a job's PDF and returns the files written besides the delivered
// PDF; a step that failed (the user was told) returns kFinishFailed alone,
// naming the prepress file it leaves.
// The finishing pipeline lies above the job (layout) and plugs in here.
inline constexpr std::string_view kFinishFailed = " Failed";
using PdfFinisher =
    std::function<std::map<std::string, std::filesystem::path>(ViewModel& view, const PdfFinishRequest& request)>;
void setPdfFinisher(PdfFinisher finisher);

// The steps of the pass loop that lie above the job (layout), plugged in
// like the PDF finishing: the margin-note placement run after every pass
// that wrote <job>.marginnotes (true when a note moved), and the XDV filter
// run before xdvipdfmx when finishing/extraxdvproc is set (errors throw).
// The job's layout report: made when the job starts (so that it gathers
// what is logged while the job runs) and written when it ends.
class JobReport {
public:
    virtual ~JobReport() = default;
    // Called once the passes have ended well, before xdvipdfmx: the report
    // may start reading the job's ".parlocs" and ".xdv" (which no later
    // step changes) on a thread of its own, for write to take.
    virtual void prepare(ViewModel& view, const std::filesystem::path& printdir, const std::string& job)
    {
        (void)view, (void)printdir, (void)job;
    }
    // Gathers from the view and the job's files (printdir / job + ".log",
    // ".parlocs", ".xdv") and writes the page to html; texmodel holds
    // "project/id" and "config/name".
    virtual void write(ViewModel& view, const std::filesystem::path& html, const std::filesystem::path& printdir,
                       const std::string& job, const std::map<std::string, std::string>& texmodel) = 0;
    // A finding of the job for a section of the report ("2. Layout/
    // Illustrations"), listed when it is written.
    virtual void note(const std::string& section, const std::string& text) { (void)section, (void)text; }
};
struct LayoutSteps {
    std::function<bool(const std::filesystem::path& marginnotes, double psize, double top, double bot)> tidymarginnotes;
    std::function<void(const std::filesystem::path& in, const std::filesystem::path& out)> processxdv;
    std::function<std::unique_ptr<JobReport>()> report;
    // The specials of the XDV file that would have xdvipdfmx read files the
    // job did not ask for (it reads what the XDV names without asking the
    // file search): a picture, PDF or embedded file that lies neither in
    // one of folders nor is one of files (a relative name taken from cwd),
    // and any special that reads files or sets xdvipdfmx's options that the
    // job never writes. The job stops before xdvipdfmx when there are any.
    std::function<std::vector<std::string>(const std::filesystem::path& xdv, const std::filesystem::path& cwd,
                                           const std::vector<std::filesystem::path>& folders,
                                           const std::set<std::filesystem::path>& files)>
        unaskedReads;
    // How far a page border's ink reaches into the top and bottom margins:
    // the lowest ink above the text block and the highest below it, over
    // the text's width, in points from the page's top and bottom edges (the
    // border drawn width x height points); nothing when it cannot be told.
    std::function<std::optional<std::pair<double, double>>(const std::filesystem::path& pdf, double width,
                                                           double height, double textLeft, double textRight,
                                                           double textTop, double textBottom)>
        borderInsets;
    // Joins the XDV files of parts typeset apart into one, pages in order.
    std::function<void(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out)> joinxdv;
    // An XDV file's page count and the number (\count0) of its last page.
    std::function<std::pair<std::uint32_t, std::int32_t>(const std::filesystem::path& xdv)> xdvpages;
};
void setLayoutSteps(LayoutSteps steps);

// A difference PDF of a job's PDF against an earlier one.
struct PdfDiffRequest {
    std::filesystem::path pdfname, base, outname;
    std::string color, oldcolor; // what only the base has, what only the new PDF has ("" defaults)
    bool onlydiffs = true;
    int limit = 0; // result pages at most; 0 no limit
    int dpi = 0;   // 0: 216
};
// The written difference PDF, or a code: 0 no differences, 1 nothing could
// be rendered, 2 the base is missing, 3 the page sizes differ, 4 an old
// difference PDF could not be removed. With 1, 2 and 3 an older difference
// PDF under outname is removed. The visual difference lies above the job
// (layout) and plugs in here.
using PdfDiffer = std::function<std::variant<std::filesystem::path, int>(ViewModel& view, const PdfDiffRequest&)>;
void setPdfDiffer(PdfDiffer differ);

} // namespace qs
