// Applies a change file of 200 typical rules (character swaps, word swaps,
// rules by book, chapter and verse, "in" contexts and look-behinds of fixed
// and unbounded length) to every book of the shared scripture, one core.
// Target: under 2 s for all 66 books.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/book/changes.h"

namespace fs = std::filesystem;

namespace {

// Writes the rules as text, one per line, so the benchmark also goes through the rule reader; the
// four groups add up to 60 + 50 + 50 + 40 = 200 rules.
std::string rulesText()
{
    std::ostringstream r;
    r << "# benchmark rules\n";
    // 60 character and punctuation swaps
    const char* swaps[][2] = {{"<<", "«"},     {">>", "»"},     {"--", "—"},    {"\\.\\.\\.", "…"}, {"``", "“"},
                              {"''", "”"},     {" ;", ";"},     {" :", ":"},    {" !", "!"},        {" \\?", "?"},
                              {"ſ", "s"},      {"ﬁ", "fi"},     {"ﬂ", "fl"},    {"\\t", " "},       {"  +", " "},
                              {"\u00a0", " "}, {"\u2009", " "}, {"\u200b", ""}, {"\u2010", "-"},    {"\u2012", "–"}};
    for (int round = 0; round < 3; ++round)
        for (const auto& s : swaps)
            r << '"' << s[0] << "\" > \"" << s[1] << "\"\n";
    // 50 word swaps
    const char* words[] = {"LORD",   "God",   "Lord",     "Jesus",   "Christ", "Israel", "king", "people",
                           "land",   "house", "son",      "sons",    "father", "day",    "man",  "men",
                           "heaven", "earth", "covenant", "temple",  "priest", "spirit", "word", "grace",
                           "truth",  "light", "darkness", "blessed", "holy",   "sin"};
    // The 30 words wrap round after k = 29: k = 0 writes "\bLORD\b" > "LORD", while k = 30 takes
    // LORD again and writes "LORD\g<0>" as its replacement.
    for (int k = 0; k < 50; ++k) {
        const std::string w = words[k % 30];
        r << "\"\\b" << w << "\\b\" > \"" << w << (k < 30 ? "" : "\\g<0>") << "\"\n";
    }
    // 50 rules by book, chapter and verse, some inside "in" contexts
    const char* books[] = {"GEN", "EXO", "PSA", "ISA", "MAT", "MRK", "LUK", "JHN", "ACT", "ROM"};
    // The tens of k choose the form of the rule and its units the book, so the first four forms
    // are each written once for all ten books.
    for (int k = 0; k < 50; ++k) {
        const std::string b = books[k % 10];
        switch (k / 10) {
        case 0:
            r << "at " << b << " \"\\bthe\\b\" > \"the\"\n";
            break;
        case 1:
            r << "at " << b << " " << (k % 5 + 1) << " \"(\\w+)'s\\b\" > \"\\1’s\"\n";
            break;
        case 2:
            // For k = 23 this gives "at ISA 4:4-6": book 23 % 10, chapter 23 % 5 + 1, and a range
            // of three verses starting at 23 % 7 + 2.
            r << "at " << b << " " << (k % 5 + 1) << ":" << (k % 7 + 2) << "-" << (k % 7 + 4) << " \"and\" > \"and\"\n";
            break;
        case 3:
            r << "at " << b << R"( in "\\f .*?\\f\*" : "Or" > "or")"
              << "\n";
            break;
        default:
            // The text contains a bracket followed by a quote, which would end a plain raw string,
            // hence the r delimiter. The book is not used here, so the same rule is written ten
            // times.
            r << R"r(in "\\x .*?\\x\*" : "(\d+):(\d+)" > "\1.\2")r"
              << "\n";
            break;
        }
    }
    // 40 look-behinds, fixed and unbounded
    const char* looks[] = {
        R"r("(?<=[.!?] )(\p{Ll})" > "\1")r",
        R"r("(?<=\\v \d+ )(\p{Ll})" > "\1")r",
        R"r("(?<!\\\S+)\s?\u2000\s?" > "\u2000")r",
        R"r("(?<=\\[^ctm][^\\]+)(\s+\w{1,3}) (\w+\n)" > "\1 \2")r",
        R"r("(?<!\\(?:f|x|ef|fe)\s)((?<=\s)-|-(?=\s))" > "\u2011")r",
        R"r("(?<=\\f \+ \\fr \d+:\d+ )\\ft " > "\\ft ")r",
        R"r("(?<=\bGod)'s" > "’s")r",
        R"r("(?<![\p{L}\p{Nd}])(\p{Nd})\s(\p{L})" > "\1\u00a0\2")r",
    };
    for (int k = 0; k < 40; ++k)
        r << looks[k % 8] << "\n";
    return r.str();
}

} // namespace

// Loads every book into memory before the first clock reading, which keeps disk reads of the
// scripture out of the figures.
int main(int argc, char** argv)
{
    const bool perRule = argc > 1 && std::string(argv[1]) == "--per-rule";
    const fs::path dir = fs::temp_directory_path() / "qs_bench_changes";
    fs::create_directories(dir);
    const fs::path file = dir / "changes.txt";
    // The unnamed stream is closed at the end of this statement, so the whole file is written
    // before readChanges opens it.
    std::ofstream(file) << rulesText();

    std::vector<std::pair<std::string, std::string>> books;
    std::size_t bytes = 0;
    for (const auto& e : fs::directory_iterator(QS_SHARED_BSB)) {
        if (e.path().extension() != ".usfm")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        // The file's stem serves as the book code that the "at" rules are matched against.
        books.emplace_back(e.path().stem().string(), ss.str());
        bytes += books.back().second.size();
    }

    int errors = 0;
    qs::ChangesOptions opts;
    // Handed to readChanges through the options and to each runChanges call directly, so one
    // counter takes the errors of both.
    opts.doError = [&](const std::string& m) {
        ++errors;
        std::fprintf(stderr, "%s\n", m.c_str());
    };
    const auto t0 = std::chrono::steady_clock::now();
    const auto rules = qs::readChanges(file, "", opts);
    const auto t1 = std::chrono::steady_clock::now();
    const auto& list = rules.at("default");
    if (perRule) {
        // Time of each rule over all books, slowest first.
        std::vector<std::pair<double, std::string>> times;
        for (const auto& rule : list) {
            const auto a = std::chrono::steady_clock::now();
            // Each rule runs alone over the books as loaded and its result is dropped, so its time
            // does not depend on the rules before it.
            for (auto& [bk, text] : books)
                qs::runChanges({rule}, bk, text, opts.doError);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
            times.emplace_back(ms, rule.pattern.pattern() + " (" + rule.location + ")");
            std::fprintf(stderr, "%8.1f ms  %s\n", ms, times.back().second.c_str());
        }
        // Sorting through reverse iterators puts the largest time first.
        std::sort(times.rbegin(), times.rend());
        for (std::size_t k = 0; k < times.size() && k < 25; ++k)
            std::printf("%8.1f ms  %s\n", times[k].first, times[k].second.c_str());
    }
    std::size_t changed = 0;
    // Taken right before the loop, so the CPU time leaves out reading the rules and the per-rule
    // pass.
    const std::clock_t c0 = std::clock();
    for (auto& [bk, text] : books) {
        std::string out = qs::runChanges(list, bk, text, opts.doError);
        // Adds 1 when the rules altered the book; this needs text to be still as loaded after the
        // call.
        changed += out != text;
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    fs::remove_all(dir);

    const double readMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double runMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
    std::printf("change rules: %zu rules read in %.1f ms (%d errors)\n", list.size(), readMs, errors);
    std::printf("applied to %zu books (%.1f MB): %.0f ms wall, %.0f ms CPU, %.1f MB/s, %zu books changed "
                "(target < 2000 ms)\n",
                books.size(), bytes / 1e6, runMs, cpuMs, bytes / 1e6 / (runMs / 1000), changed);
    // Exactly 2000 ms already counts as a miss and gives status 1.
    return runMs < 2000 ? 0 : 1;
}
