// The rules generated from the settings, against the conversion of the book
// they serve: every one of the 66 shared books is converted twice in one
// process, as a print job converts it (the sample project's Default
// configuration with every book in place), once without and once with the
// generated rules; between the two, the rules' own cost (building them and
// their first run over the book) is timed. The figure: the generated rules
// take under 5 % of a book's conversion time, over the 66 books and for the
// worst book. QS_BENCH_ONEPASS=1 times besides, in the same place, a
// hand-made single pass of the rules that change these books (onepass.h),
// to show how little their first run could cost.
#include "core/options.h"
#include "core/project.h"
#include "core/view.h"
#include "inkstave/utils.h"
#include "onepass.h"
#include "services/book/books.h"
#include "services/book/changes.h"
#include "services/book/textcensus.h"
#include "services/files/paths.h"
#include "services/ini.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

double ms(clk::time_point a, clk::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

int main()
{
    inkstave::keepMemoryBetweenBooks(); // as the program sets it
    const fs::path tmp = fs::temp_directory_path() / ("qs_bench_genrules_" + std::to_string(::getpid()));
    const fs::path tree = tmp / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(prj))
        if (e.path().extension() == ".SFM")
            fs::remove(e.path());
    // Every shared book under the project's file names, all present.
    std::vector<std::string> books;
    std::string present(125, '0');
    for (const auto& e : fs::directory_iterator(QS_SHARED_BSB)) {
        if (e.path().extension() != ".usfm")
            continue;
        const std::string bk = e.path().stem().string();
        const std::string code = qs::bookTables().bookcodes.at(bk);
        fs::copy_file(e.path(), prj / (code + bk + "BSB.SFM"));
        present[qs::booknum(code) - 1] = '1';
        books.push_back(bk);
    }
    std::sort(books.begin(), books.end(), [](const std::string& a, const std::string& b) {
        return qs::booknum(qs::bookTables().bookcodes.at(a)) < qs::booknum(qs::bookTables().bookcodes.at(b));
    });
    std::string settings = readAll(prj / "Settings.xml");
    const auto b0 = settings.find("<BooksPresent>") + 14;
    settings.replace(b0, settings.find("</BooksPresent>") - b0, present);
    std::ofstream(prj / "Settings.xml", std::ios::binary) << settings;

    const auto start = clk::now();
    qs::ProjectList list;
    list.addTreedir(tree);
    qs::IniFile user;
    qs::Options opts;
    qs::ViewModel view(&list, &user, fs::path(QS_DATADIR) / "qsx2pdf", &opts);
    std::ostringstream quiet;
    view.out = &quiet;
    if (!view.setPrjid("BSB", "", false, false)) {
        std::fprintf(stderr, "cannot open the project\n");
        return 2;
    }
    view.setConfigId("Default");
    qs::TexSetup setup;
    setup.prjid = "BSB";
    setup.cfgid = "Default";
    setup.prjdir = prj;
    setup.shareddir = prj / "shared" / "quireset";
    setup.cfgdir = view.configPath();
    setup.printdir = prj / "local" / "quireset" / "Default";
    setup.macrosdir = fs::path(QS_DATADIR) / "qsx2pdf";
    setup.datadir = QS_DATADIR;
    qs::TexModel model(view, setup);
    const fs::path out = setup.printdir;
    fs::create_directories(out);
    std::printf("set-up (project, view, model): %.0f ms\n", ms(start, clk::now()));

    // QS_BENCH_PROFILE=N: only the rules, N times over every book (for a
    // profiler); with QS_BENCH_CHANGED, how many books each rule changes
    if (const char* prof = std::getenv("QS_BENCH_PROFILE")) {
        std::vector<std::string> texts;
        for (const auto& bk : books)
            texts.push_back(readAll(prj / *view.getBookFilename(bk)));
        // QS_BENCH_BUILD: only building the rules, N times for every book
        if (std::getenv("QS_BENCH_BUILD")) {
            const auto a = clk::now();
            std::size_t n = 0;
            for (int k = 0; k < std::atoi(prof); ++k)
                for (const auto& bk : books)
                    n += model.makelocalChanges(&view, bk).size();
            std::printf("building the rules: %.2f ms a time (%zu)\n", ms(a, clk::now()) / std::atoi(prof), n);
            return 0;
        }
        // QS_BENCH_MARGINAL: each rule's cost where it stands in the list
        // (the first k rules against the first k-1, best of five)
        if (std::getenv("QS_BENCH_MARGINAL")) {
            std::map<std::string, double> cost;
            std::vector<std::string> order;
            double copy = 0;
            for (std::size_t i = 0; i < books.size(); ++i) {
                if (std::getenv("QS_BENCH_BOOK") && books[i] != std::getenv("QS_BENCH_BOOK"))
                    continue;
                const qs::ChangeList rules = model.makelocalChanges(&view, books[i]);
                double prev = 0;
                for (std::size_t k = 0; k <= rules.size(); ++k) {
                    const qs::ChangeList head(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(k));
                    double best = 1e9;
                    for (int r = 0; r < 5; ++r) {
                        const auto a = clk::now();
                        qs::runChanges(head, books[i], texts[i]);
                        best = std::min(best, ms(a, clk::now()));
                    }
                    if (k == 0)
                        copy += best;
                    else {
                        const std::string key = rules[k - 1].location;
                        if (!cost.count(key))
                            order.push_back(key);
                        cost[key] += best - prev;
                    }
                    prev = best;
                }
            }
            std::printf("  the text's copy: %.2f ms\n", copy);
            for (const auto& w : order)
                std::printf("  %s: %.2f ms\n", w.c_str(), cost[w]);
        }
        if (std::getenv("QS_BENCH_CHANGED")) {
            std::map<std::string, int> changed;
            for (std::size_t i = 0; i < books.size(); ++i) {
                std::string t = texts[i];
                for (const auto& r : model.makelocalChanges(&view, books[i])) {
                    std::string u = qs::runChanges(qs::ChangeList{r}, books[i], t);
                    if (u != t)
                        changed[r.location] += 1;
                    t = std::move(u);
                }
            }
            for (const auto& [w, n] : changed)
                std::printf("  %s changes %d books\n", w.c_str(), n);
        }
        const auto p0 = clk::now();
        std::size_t sum = 0;
        std::uint64_t hash = 14695981039346656037ull; // of the last pass's texts, to compare builds
        const char* only = std::getenv("QS_BENCH_BOOK");
        for (int k = 0; k < std::atoi(prof); ++k)
            for (std::size_t i = 0; i < books.size(); ++i)
                if (!only || books[i] == only) {
                    const std::string res = qs::runChanges(model.jobLocalChanges(&view, books[i]), books[i], texts[i]);
                    sum += res.size();
                    if (k + 1 == std::atoi(prof))
                        for (const char c : res)
                            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
                }
        std::printf("rules %d times over the books: %.3f ms a time (%zu, %016llx)\n", std::atoi(prof),
                    ms(p0, clk::now()) / std::atoi(prof), sum, static_cast<unsigned long long>(hash));
        fs::remove_all(tmp);
        return 0;
    }
    double convOff = 0, convOn = 0, own = 0, again = 0, worstShare = 0, building = 0;
    std::map<std::string, double> perRule;
    double onePassTotal = 0, onePassWorst = 0;
    std::string worstBook;
    model.convhooks.localChanges = [&](const std::string& b, const qs::ChapRange* r) {
        return &model.jobLocalChanges(&view, b, r);
    };
    for (const auto& bk : books) {
        const std::string fname = *view.getBookFilename(bk);
        const std::string text = readAll(prj / fname);
        const auto hook = model.convhooks.localChanges;
        model.convhooks.localChanges = nullptr;
        auto t0 = clk::now();
        model.convertBook(bk, {}, out, prj);
        const double off = ms(t0, clk::now());
        // QS_BENCH_FLOOR: the least the rules do for a book that they
        // change, timed as they are: one copy of the book and the census's
        // one scan for the markers the note rules start at and the short
        // sequences.
        if (std::getenv("QS_BENCH_FLOOR")) {
            static const auto filter = std::make_shared<const qs::TextCensus::MarkerFilter>(
                std::vector<std::string_view>{"fr", "ft", "xo", "xt", "ref"}, true);
            const auto f0 = clk::now();
            const std::string copy = text;
            qs::TextCensus census(copy);
            census.readOnly(filter);
            const std::size_t places =
                census.markerPositions({"fr"}).size() + census.placesOf(qs::TextCensus::Seq::TwoSpaces).size();
            std::printf("%s: a copy and a scan %.3f ms (%zu places)\n", bk.c_str(), ms(f0, clk::now()), places);
        }
        // The rules' own cost, as a job meets them: building them and their
        // first run over the book (the text handed over as the conversion
        // hands it: moved in). Run again over the same text, the rules take
        // less (the processor has learnt the text's branches): that time is
        // shown, not judged.
        // QS_BENCH_ONEPASS: the hand-made pass, first run (the rules after it
        // then find the text warm)
        static std::string onePassed;
        double onePass = 0;
        if (std::getenv("QS_BENCH_ONEPASS")) {
            if (!__builtin_cpu_supports("avx2")) {
                std::fprintf(stderr, "the hand-made pass needs a processor with AVX2\n");
                return 2;
            }
            const auto a = clk::now();
            onepass::run(text, onePassed);
            onePass = ms(a, clk::now());
            onePassTotal += onePass;
            onePassWorst = std::max(onePassWorst, onePass / off);
        }
        std::string given = text;
        t0 = clk::now();
        const qs::ChangeList& rules = model.jobLocalChanges(&view, bk);
        const auto t1 = clk::now();
        const std::string res = qs::runChanges(rules, bk, std::move(given));
        const double mine = ms(t0, clk::now());
        building += ms(t0, t1);
        model.convhooks.localChanges = hook;
        t0 = clk::now();
        model.convertBook(bk, {}, out, prj);
        const double on = ms(t0, clk::now());
        given = text;
        t0 = clk::now();
        qs::runChanges(model.jobLocalChanges(&view, bk), bk, std::move(given));
        again += ms(t0, clk::now());
        if (std::getenv("QS_BENCH_AGAIN") && std::getenv("QS_BENCH_BOOK") && bk == std::getenv("QS_BENCH_BOOK"))
            for (int k = 0; k < 4; ++k) {
                auto a = clk::now();
                const qs::ChangeList& rr = model.makelocalChanges(&view, bk);
                auto b = clk::now();
                qs::runChanges(rr, bk, text);
                std::printf("again: build %.2f run %.2f\n", ms(a, b), ms(b, clk::now()));
            }
        // QS_BENCH_RULES: the time of each rule (on the book QS_BENCH_BOOK only, when set)
        const char* only = std::getenv("QS_BENCH_BOOK");
        if (std::getenv("QS_BENCH_RULES") && (!only || bk == only))
            for (const auto& r : rules) {
                // less the copy of the text and, for a rule with a quick
                // test, the census of it
                qs::ChangeRule none;
                none.pattern = r.pattern;
                none.context = std::string("another book");
                if (r.mayChange) {
                    none.context = {};
                    none.mayChange = [](std::string_view, const qs::TextCensus&) { return false; };
                }
                const qs::ChangeList one{r}, base{none};
                // the best of QS_BENCH_REPEAT runs (default 1)
                const int reps =
                    std::max(1, std::atoi(std::getenv("QS_BENCH_REPEAT") ? std::getenv("QS_BENCH_REPEAT") : "1"));
                double b = 1e9, w = 1e9;
                for (int k = 0; k < reps; ++k) {
                    auto a = clk::now();
                    qs::runChanges(base, bk, text);
                    b = std::min(b, ms(a, clk::now()));
                    a = clk::now();
                    qs::runChanges(one, bk, text);
                    w = std::min(w, ms(a, clk::now()));
                }
                perRule[r.location] += w - b;
            }
        if (res.empty())
            return 2;
        if (std::getenv("QS_BENCH_ONEPASS"))
            std::printf("%s: one pass %.3f ms (%.1f %% of the conversion without the rules)%s\n", bk.c_str(), onePass,
                        100 * onePass / off, onePassed == res ? "" : ", its text differs from the rules'");
        if ((only && bk == only) || std::getenv("QS_BENCH_EACH"))
            std::printf("%s: conversion %.2f ms without, %.2f ms with; rules %.2f ms\n", bk.c_str(), off, on, mine);
        convOff += off;
        convOn += on;
        own += mine;
        const double share = mine / on;
        if (share > worstShare) {
            worstShare = share;
            worstBook = bk;
        }
    }
    std::printf("66 books: conversion %.0f ms without the generated rules, %.0f ms with them\n", convOff, convOn);
    std::printf("generated rules: %.1f ms in all (%.2f %% of the conversion); worst book %s at %.2f %%\n", own,
                100 * own / convOn, worstBook.c_str(), 100 * worstShare);
    std::printf("of which building the rules: %.1f ms; the rules run again over the same texts: %.1f ms\n", building,
                again);
    if (std::getenv("QS_BENCH_ONEPASS"))
        std::printf("one pass: %.1f ms in all (%.2f %% of the conversion without the rules); worst book at %.2f %%\n",
                    onePassTotal, 100 * onePassTotal / convOff, 100 * onePassWorst);
    for (const auto& [where, t] : perRule)
        if (t > (std::getenv("QS_BENCH_BOOK") ? 0.001 : 1.0))
            std::printf("  %s: %.3f ms\n", where.c_str(), t);
    std::printf("whole process: %.0f ms\n", ms(start, clk::now()));
    fs::remove_all(tmp);
    return own / convOn < 0.05 && worstShare < 0.05 ? 0 : 1;
}
