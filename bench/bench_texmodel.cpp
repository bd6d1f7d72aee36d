// Builds the TeX settings model of the sample project's Default configuration
// (every vocabulary key, every expert option, the derived values) and expands
// the job's TeX file for one book. Target: building the model well under
// 0.5 s.
#include "../tests/typeset/sample.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

int main()
{
    using clock = std::chrono::steady_clock;
    qs::testing::SampleJob job;
    const auto tmpl = std::filesystem::path(QS_DATADIR) / "template.tex";
    double first = 0, worst = 0, total = 0, texTotal = 0;
    const int runs = 20;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = clock::now();
        qs::TexModel m(job.view, job.setup);
        const auto t1 = clock::now();
        m.setList("project/bookids", {"JON"});
        m.setList("project/books", {"32JONBSB.SFM"});
        const std::string tex = m.asTex(tmpl, job.setup.printdir.string(), "bench");
        const auto t2 = clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (i == 0)
            first = ms;
        worst = std::max(worst, ms);
        total += ms;
        texTotal += std::chrono::duration<double, std::milli>(t2 - t1).count();
        if (tex.empty())
            return 1;
    }
    std::printf("TexModel build: first %.2f ms, mean %.2f ms, worst %.2f ms over %d runs\n", first, total / runs, worst,
                runs);
    std::printf("asTex: mean %.2f ms\n", texTotal / runs);
    return first < 500 ? 0 : 1;
}
