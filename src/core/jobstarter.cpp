/*
 * Runs one print job for a caller and keeps the process-wide hooks through which other modules
 * supply parts of the work. Each hook is a function-local static, made on first use, whose setter
 * moves a new function in under one shared mutex. The starter takes the job factory from its slot,
 * builds a job, fills in its fields, runs it and gives it back. The job flag and the process
 * starter are atomics and need no mutex.
 */
#include "core/jobstarter.h"

#include "core/options.h"
#include "core/view.h"
#include "services/i18n.h"

#include <atomic>
#include <mutex>

namespace qs {

namespace {

std::atomic<bool> jobFlag{false};

std::mutex factoryLock;
JobFactory& factory()
{
    static JobFactory f;
    return f;
}

// Stands in for the typesetting job when none is registered.
class UnavailableJob : public PrintJob {
public:
    explicit UnavailableJob(ViewModel& v) : view_(v) {}
    void doit(bool) override
    {
        // res keeps its 0 here, so a caller has to look at refused to tell this from a job that
        // succeeded.
        refused = true;
        refusals.push_back(_("Printing is not available: this build has no typesetting job."));
    }

private:
    ViewModel& view_;
};

} // namespace

bool isLocked()
{
    return jobFlag.load();
}
bool lockme()
{
    bool expected = false;
    // The swap happens only while the flag is false; if it is already true it stays true and the
    // caller gets false.
    return jobFlag.compare_exchange_strong(expected, true);
}
void unlockme()
{
    jobFlag.store(false);
}

void setJobFactory(JobFactory f)
{
    std::lock_guard g(factoryLock);
    factory() = std::move(f);
}

ArchiveJobRunner& archiveRunnerSlot()
{
    static ArchiveJobRunner f;
    return f;
}

void setArchiveJobRunner(ArchiveJobRunner f)
{
    std::lock_guard g(factoryLock);
    archiveRunnerSlot() = std::move(f);
}

const ArchiveJobRunner& archiveJobRunner()
{
    std::lock_guard g(factoryLock);
    return archiveRunnerSlot();
}

namespace {
ModuleBookRefs& moduleRefsSlot()
{
    static ModuleBookRefs f;
    return f;
}
} // namespace

void setModuleBookRefs(ModuleBookRefs f)
{
    std::lock_guard g(factoryLock);
    moduleRefsSlot() = std::move(f);
}

const ModuleBookRefs& moduleBookRefs()
{
    std::lock_guard g(factoryLock);
    return moduleRefsSlot();
}

namespace {
XdvFileLister& xdvListerSlot()
{
    static XdvFileLister f;
    return f;
}
} // namespace

void setXdvFileLister(XdvFileLister f)
{
    std::lock_guard g(factoryLock);
    xdvListerSlot() = std::move(f);
}

const XdvFileLister& xdvFileLister()
{
    std::lock_guard g(factoryLock);
    return xdvListerSlot();
}

std::shared_ptr<PrintJob> JobStarter::operator()(ViewModel& view, const JobRequest& req)
{
    // An embedding caller's function comes before the flag test and the run limit, so neither
    // applies to it and it gets the whole request.
    if (doitfn_)
        return doitfn_(view, codedir_, macrosdir_, args_, req);
    if (isLocked())
        return nullptr;
    const int oldruns = args_.runs;
    if (req.maxruns > 0)
        args_.runs = req.maxruns;
    // The run limit sits in an option record that outlives the call, so a guard puts it back on
    // every way out, also when the factory or the job throws.
    struct Restore {
        Options& o;
        int runs;
        ~Restore() { o.runs = runs; }
    } restore{args_, oldruns};
    JobFactory f;
    {
        // Copied under the lock and called after it: the mutex is not recursive, so a job that
        // asked for another hook while it was held would block.
        std::lock_guard g(factoryLock);
        f = factory();
    }
    std::shared_ptr<PrintJob> job;
    if (f)
        job = f(view, codedir_, macrosdir_, args_);
    else
        job = std::make_shared<UnavailableJob>(view);
    job->nothreads = req.nothreads;
    job->forcedlooseness = req.forcedlooseness;
    job->doit(req.noview);
    return job;
}

namespace {
std::atomic<JobStarter*> processStarter{nullptr};
BookConverter& converterSlot()
{
    static BookConverter f;
    return f;
}
} // namespace

void setBookConverter(BookConverter f)
{
    std::lock_guard g(factoryLock);
    converterSlot() = std::move(f);
}

const BookConverter& bookConverter()
{
    std::lock_guard g(factoryLock);
    return converterSlot();
}

JobStarter* processJobStarter()
{
    return processStarter.load();
}

void setProcessJobStarter(JobStarter* starter)
{
    processStarter.store(starter);
}

} // namespace qs
