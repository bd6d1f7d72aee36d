/*
 * Turns the command line into input/output jobs, loads the optional from and to versifications
 * once, then reads, reversifies and writes each book in turn. Unusable arguments, an unreadable
 * versification or an empty job list end the run before a book is touched. Inside the loop a
 * failure is reported, sets the exit status to 1 and lets the remaining jobs go on.
 */
#include "inkstave/vrsconv.h"

#include "inkstave/usx.h"
#include "inkstave/versification.h"

#include <filesystem>
#include <ostream>

namespace inkstave {

namespace {

const char* kUsage = "usage: inkstave-vrsconv [-o OUTFILE] [-f FROM] [-t TO] [-k] [-C] infile...\n"
                     "  -o, --outfile    Output file or directory (default .); - for standard output\n"
                     "  -f, --from       from versification file\n"
                     "  -t, --to         to versification file\n"
                     "  -k, --keep       Add vp for change verse numbers\n"
                     "  -C, --withcnums  with --keep include chapter numbers if different\n";

} // namespace

int vrsconvMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    VrsConvArgs a;
    std::vector<VrsConvJob> jobs;
    try {
        a = parseVrsConvArgs(args);
        jobs = planVrsConvJobs(a);
    } catch (const std::invalid_argument& e) {
        out << e.what() << "\n";
        // Compared by text with the message planVrsConvJobs throws, so both wordings must change
        // together. That message explains itself, so the usage is left out for it.
        if (std::string(e.what()) != "Can't map multiples files onto one")
            err << kUsage;
        return 1;
    }
    // An option left out keeps its pointer null, and reversify is handed that null.
    std::unique_ptr<Versification> from, to;
    try {
        if (!a.from.empty())
            from = Versification::fromFile(a.from);
        if (!a.to.empty())
            to = Versification::fromFile(a.to);
    } catch (const std::exception& e) {
        err << "error: " << e.what() << "\n";
        return 1;
    }
    if (jobs.empty()) {
        err << "error: no input files found\n";
        return 1;
    }
    int rc = 0;
    for (const auto& job : jobs) {
        // "-" is standard output, which then holds the book alone.
        const bool toStdout = job.outfile == "-";
        // With an error code, exists and equivalent return false instead of throwing. equivalent
        // compares the files themselves, so another spelling of the same path is caught too.
        std::error_code ec;
        if (!toStdout && std::filesystem::exists(job.outfile, ec) &&
            std::filesystem::equivalent(job.infile, job.outfile, ec)) {
            err << "error: not converting " << job.infile << ": the output would replace it\n";
            rc = 1;
            continue;
        }
        try {
            ReadOptions ro;
            ro.informat = "usfm";
            auto doc = readFile(job.infile, ro);
            if (!doc || !doc->xml) {
                err << "error: cannot read " << job.infile << "\n";
                rc = 1;
                continue;
            }
            doc->reversify(from.get(), to.get(), a.keep, a.withcnums);
            if (toStdout) {
                out << doc->outUsfm() << std::flush;
                continue;
            }
            doc->outUsfm(std::filesystem::path(job.outfile));
            out << job.infile << " -> " << job.outfile << "\n";
        } catch (const std::exception& e) {
            err << "error: " << job.infile << ": " << e.what() << "\n";
            rc = 1;
        }
    }
    return rc;
}

} // namespace inkstave
