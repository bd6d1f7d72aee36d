// The versification converter: maps USFM books from one versification to
// another.
#include "inkstave/usx.h"
#include "inkstave/versification.h"

#include <filesystem>
#include <iostream>

namespace {

const char* kUsage = "usage: inkstave-vrsconv [-o OUTFILE] [-f FROM] [-t TO] [-k] [-C] infile...\n"
                     "  -o, --outfile    Output file or directory (default .)\n"
                     "  -f, --from       from versification file\n"
                     "  -t, --to         to versification file\n"
                     "  -k, --keep       Add vp for change verse numbers\n"
                     "  -C, --withcnums  with --keep include chapter numbers if different\n";

} // namespace

int main(int argc, char** argv)
{
    using namespace inkstave;
    std::vector<std::string> args(argv + 1, argv + argc);
    VrsConvArgs a;
    std::vector<VrsConvJob> jobs;
    try {
        a = parseVrsConvArgs(args);
        jobs = planVrsConvJobs(a);
    } catch (const std::invalid_argument& e) {
        std::cout << e.what() << "\n";
        if (std::string(e.what()) != "Can't map multiples files onto one")
            std::cerr << kUsage;
        return 1;
    }
    std::unique_ptr<Versification> from, to;
    try {
        if (!a.from.empty())
            from = Versification::fromFile(a.from);
        if (!a.to.empty())
            to = Versification::fromFile(a.to);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    if (jobs.empty()) {
        std::cerr << "error: no input files found\n";
        return 1;
    }
    int rc = 0;
    for (const auto& job : jobs) {
        std::error_code ec;
        if (std::filesystem::exists(job.outfile, ec) && std::filesystem::equivalent(job.infile, job.outfile, ec)) {
            std::cerr << "error: not converting " << job.infile << ": the output would replace it\n";
            rc = 1;
            continue;
        }
        try {
            ReadOptions ro;
            ro.informat = "usfm";
            auto doc = readFile(job.infile, ro);
            if (!doc || !doc->xml) {
                std::cerr << "error: cannot read " << job.infile << "\n";
                rc = 1;
                continue;
            }
            doc->reversify(from.get(), to.get(), a.keep, a.withcnums);
            doc->outUsfm(std::filesystem::path(job.outfile));
            std::cout << job.infile << " -> " << job.outfile << "\n";
        } catch (const std::exception& e) {
            std::cerr << "error: " << job.infile << ": " << e.what() << "\n";
            rc = 1;
        }
    }
    return rc;
}
