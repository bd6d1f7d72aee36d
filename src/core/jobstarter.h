// The job starter: what start-up, the Print button and the layout tools call
// to run one print job, the process-wide job flag, and the interface that
// the typesetting job implements.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs {

class ViewModel;
struct Options;

// The process-wide job flag: one print job at a time. lockme takes it and
// tells whether it was free (atomically, so two starters never both win).
bool isLocked();
bool lockme();
void unlockme();

// One print job as start-up sees it. The typesetting job derives from it.
class PrintJob {
public:
    virtual ~PrintJob() = default;
    // Runs the job; afterwards res holds its result (0 success, 2 difference
    // base missing, 3 PDF finishing failed, 4 xdvipdfmx failed, otherwise
    // XeTeX's exit status).
    virtual void doit(bool noview) = 0;

    int res = 0;
    bool nothreads = false;
    std::optional<std::string> forcedlooseness;
    // The layout data (".parlocs") a job at a forced looseness wrote, which
    // is not the user's print's; empty when it wrote none.
    std::filesystem::path layoutData;
    // Set when the job was refused before XeTeX ran (res stays 0), with the
    // reasons; a headless run prints them and ends with its own status.
    bool refused = false;
    std::vector<std::string> refusals;
};

// What the starter passes on besides the view.
struct JobRequest {
    int maxruns = 0;
    bool noview = false;
    bool nothreads = false;
    std::optional<std::string> forcedlooseness;
};

// Makes a job for the view, the code folder, the macros folder and the
// option record.
using JobFactory = std::function<std::unique_ptr<PrintJob>(ViewModel&, const std::filesystem::path& codedir,
                                                           const std::filesystem::path& macrosdir, Options& args)>;
// The typesetting job registers its factory here; without one a job is
// refused with a message.
void setJobFactory(JobFactory f);

// A job function of an embedding caller, which takes the place of the
// starter's own work.
using DoitFn = std::function<std::shared_ptr<PrintJob>(ViewModel&, const std::filesystem::path& codedir,
                                                       const std::filesystem::path& macrosdir, Options& args,
                                                       const JobRequest& req)>;

// Runs the archive job for a view: the books are converted and the TeX
// file written with archive paths, but no TeX runs; the job's files are
// left in the view's tempFiles. Gives the job's result (0 success). The
// typesetting job registers it; without one an archive has no job files.
using ArchiveJobRunner = std::function<int(ViewModel&)>;
void setArchiveJobRunner(ArchiveJobRunner f);
const ArchiveJobRunner& archiveJobRunner();

// The books that a module document refers to, for the archive (the module
// reader lives with the typesetting job, which registers it). Without one
// the archive carries the module file alone.
using ModuleBookRefs = std::function<std::set<std::string>(ViewModel&, const std::filesystem::path& module)>;
void setModuleBookRefs(ModuleBookRefs f);
const ModuleBookRefs& moduleBookRefs();

// The font files and the picture files that a job's XDV file names, for
// the archive (the XDV lister lives with the finishing, which registers it).
// Without one the archive carries what the settings name.
struct XdvFiles {
    std::set<std::string> fonts;
    std::set<std::string> pictures;
};
using XdvFileLister = std::function<XdvFiles(const std::filesystem::path& xdv)>;
void setXdvFileLister(XdvFileLister f);
const XdvFileLister& xdvFileLister();

class JobStarter {
public:
    JobStarter(std::filesystem::path codedir, std::filesystem::path macrosdir, Options& args, DoitFn doitfn = nullptr)
        : codedir_(std::move(codedir)), macrosdir_(std::move(macrosdir)), args_(args), doitfn_(std::move(doitfn))
    {
    }
    // Nothing while a job runs. Otherwise makes a job (maxruns above 0
    // replaces the run limit for the call), sets nothreads and
    // forcedlooseness, runs it and gives it back.
    std::shared_ptr<PrintJob> operator()(ViewModel& view, const JobRequest& req = {});

private:
    std::filesystem::path codedir_, macrosdir_;
    Options& args_;
    DoitFn doitfn_;
};

// Converts one book of the view into its print folder the way a print
// does, and gives the converted file (the typesetting job registers it);
// nothing without one. Errors are thrown.
using BookConverter = std::function<std::optional<std::filesystem::path>(ViewModel&, const std::string& bk)>;
void setBookConverter(BookConverter f);
const BookConverter& bookConverter();

// The starter of this process (start-up sets it while it runs), for view
// operations that run jobs of their own; null when there is none.
JobStarter* processJobStarter();
void setProcessJobStarter(JobStarter* starter);

} // namespace qs
