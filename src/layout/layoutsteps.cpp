#include "layout/layoutsteps.h"

#include "core/jobstarter.h"
#include "core/view.h"
#include "layout/adjgenerate.h"
#include "layout/adjlist.h"
#include "layout/marginnotes.h"
#include "layout/pdf/borderinsets.h"
#include "layout/report/report.h"
#include "layout/xdv/colouring.h"
#include "layout/xdv/getfiles.h"
#include "layout/xdv/xdvjoin.h"
#include "typeset/runjob.h"
#include "typeset/texmodel.h"

#include <future>
#include <optional>

namespace qs {

namespace {

class JobLayoutReport : public JobReport {
public:
    // The layout analysis, the report's longest step, runs while xdvipdfmx
    // converts the same XDV (its settings read here, on the job's thread).
    void prepare(ViewModel& view, const std::filesystem::path& printdir, const std::string& job) override
    {
        const double padding = view.getNumber("s_paddingwidth", 0.5), size = view.getNumber("s_fontsize", 10);
        const std::filesystem::path base = printdir / job;
        analysed_ = std::async(std::launch::async, [base, padding, size] {
            return analyseJobLayout(base.string() + ".parlocs", base.string() + ".xdv", padding, size);
        });
        base_ = base;
    }
    void write(ViewModel& view, const std::filesystem::path& html, const std::filesystem::path& printdir,
               const std::string& job, const std::map<std::string, std::string>& texmodel) override
    {
        std::optional<std::unique_ptr<Paragraphs>> analysed;
        if (analysed_.valid()) {
            auto p = analysed_.get(); // (its exception, if any, fails the report)
            if (base_ == printdir / job)
                analysed = std::move(p);
        }
        writeJobReport(report_, view, html, printdir, job, texmodel, std::move(analysed), notes_);
    }
    void note(const std::string& section, const std::string& text) override { notes_.emplace_back(section, text); }

private:
    Report report_;
    std::future<std::unique_ptr<Paragraphs>> analysed_;
    std::filesystem::path base_;
    std::vector<std::pair<std::string, std::string>> notes_;
};

class ConfigLayoutReport : public ViewReport {
public:
    void clear() override { report_.clear(); }
    void write(ViewModel& view, const std::filesystem::path& file) override
    {
        // The oddities of the configuration's last print, when its files
        // are there.
        std::unique_ptr<Paragraphs> parlocs;
        if (const ProjectInfo* prj = view.project()) {
            const std::string job = texSafeName(view.baseTeXPDFnames().front());
            const auto dir = prj->printPath(view.cfgid());
            report_.jobBase = dir / job;
            parlocs = analyseJobLayout(view, dir / (job + ".parlocs"), dir / (job + ".xdv"));
        }
        report_.run_view(view, parlocs.get());
        report_.generate_html(file, {{"project/id", view.prjid()}, {"config/name", view.cfgid()}});
    }

private:
    Report report_;
};

} // namespace

void registerLayoutSteps()
{
    LayoutSteps steps;
    steps.tidymarginnotes = [](const std::filesystem::path& f, double psize, double top, double bot) {
        return tidymarginnotes(f, psize, top, bot);
    };
    steps.processxdv = [](const std::filesystem::path& in, const std::filesystem::path& out) { procxdv(in, out); };
    steps.report = [] { return std::make_unique<JobLayoutReport>(); };
    steps.unaskedReads = [](const std::filesystem::path& xdv, const std::filesystem::path& cwd,
                            const std::vector<std::filesystem::path>& folders,
                            const std::set<std::filesystem::path>& files) {
        return unaskedReads(xdv, XdvReadScope{cwd, folders, files});
    };
    steps.borderInsets = [](const std::filesystem::path& pdf, double width, double height, double left, double right,
                            double top, double bottom) -> std::optional<std::pair<double, double>> {
        const auto in = measureBorderInsets(pdf, BorderFrame{width, height, left, right, top, bottom});
        if (!in)
            return std::nullopt;
        return std::pair{in->top, in->bottom};
    };
    steps.joinxdv = [](const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out) {
        joinXdv(parts, out);
    };
    steps.xdvpages = [](const std::filesystem::path& xdv) {
        const XdvPages p = xdvPages(xdv);
        return std::pair{p.pages, p.last};
    };
    setLayoutSteps(std::move(steps));
    setViewReportMaker([] { return std::make_unique<ConfigLayoutReport>(); });
    setXdvFileLister([](const std::filesystem::path& xdv) {
        auto [fonts, pics] = procxdv(xdv);
        return XdvFiles{std::move(fonts), std::move(pics)};
    });
    registerAdjLists();
    registerAdjGenerateAction();
}

} // namespace qs
