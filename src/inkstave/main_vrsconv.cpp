// The versification converter: maps USFM books from one versification to
// another. Reads its arguments, checks the versification files and plans the
// jobs; converting a book needs the toolkit's document reader.
#include "inkstave/versification.h"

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
    for (const auto& job : jobs)
        std::cerr << "error: cannot convert " << job.infile << " -> " << job.outfile
                  << ": this build has no USFM document reader\n";
    return 2;
}
