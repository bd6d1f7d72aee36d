// One print job: converts the chosen books of a view's configuration into
// the print folder, writes the job's TeX file, runs the XeTeX passes and
// xdvipdfmx with the TeX environment given to each child, finishes the PDF
// and reports the outcome (log summary, errors, the view's finished hook).
#pragma once

#include "core/jobstarter.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qs {

class ViewModel;
class TexModel;
class FolderLock;
struct ErrorOptions;
struct Options;

// Result codes besides XeTeX's own exit status.
inline constexpr int kResDiffBaseMissing = 2;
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
    // The environment the TeX programs are given: inherited TEXINPUTS (the
    // process's own, never changed) with the print and macros folders added.
    static std::string texinputs(const std::string& inherited, const std::filesystem::path& printdir,
                                 const std::filesystem::path& macrosdir);
    // Keeps n older versions of pdf: <stem>_1.pdf is the newest copy.
    static void keepVersions(const std::filesystem::path& pdf, int n);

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
    std::map<std::string, std::filesystem::path> extrafiles;
    std::optional<std::filesystem::path> coverfile;
    int passes = 0;                // XeTeX passes run
    bool xetexFailed = false;      // the passes ended on XeTeX's failure (res is its status)
    std::string failure;           // why the job failed outside XeTeX and xdvipdfmx
    std::filesystem::path pdfname; // the delivered PDF

private:
    std::map<std::string, std::optional<std::string>> env_;
    std::unique_ptr<FolderLock> printLock_; // the print folder, while the job runs

    void run(bool noview);
    void fail(const std::string& text);
    void checkForMissingDecorations(TexModel& model);
    std::vector<std::string> dojob(const std::vector<Job>& jobs, TexModel& model);
    std::vector<std::string> sharedjob(const std::vector<std::string>& jobbooks, TexModel& model);
    void setupEnvironment(TexModel& model);
    void run_xetex(const std::string& texname, TexModel& model);
    void guardedRun(const std::string& texname, TexModel& model);
    std::filesystem::path procpdfFile(const std::string& texname, TexModel& model) const;
    bool procpdf(const std::string& texname, TexModel& model);
    void done_job(const std::string& texname, TexModel& model);
    void reportXetexFailure(const std::string& failed, const ErrorOptions& eo);
    std::vector<std::string> parselog(const std::filesystem::path& log, bool* rerun, std::size_t lines);
};

// Registers the print job with the job starter.
void registerRunJob();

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
// PDF (empty: nothing finished, or finishing failed and the user was told).
// The finishing pipeline lies above the job (layout) and plugs in here.
using PdfFinisher =
    std::function<std::map<std::string, std::filesystem::path>(ViewModel& view, const PdfFinishRequest& request)>;
void setPdfFinisher(PdfFinisher finisher);

} // namespace qs
