// A Bible-sized rule set: one change rule per verse of the shared scripture
// (31,086 rules "at BOOK C:V" that change one word of that verse), read
// from its file and applied to all 66 books, as one print job of the whole
// Bible would. bench_ruleset.sh runs it as a whole process (first run and
// median) after writing the rules file with --write.
//   bench_ruleset --write FILE   writes the rules file
//   bench_ruleset FILE           reads it, applies it, prints the figures
// Targets: read in under 2 s, applied in under 3 s, peak memory under 150 MB,
// and every verse changed by its rule.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "inkstave/utils.h"
#include "services/book/changes.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::vector<std::pair<std::string, std::string>> readBooks()
{
    std::map<std::string, std::string> byName;
    for (const auto& e : fs::directory_iterator(QS_SHARED_BSB)) {
        if (e.path().extension() != ".usfm")
            continue;
        byName[e.path().stem().string()] = inkstave::readFileBytes(e.path());
    }
    return {byName.begin(), byName.end()};
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first word of at least four ASCII letters in a verse's text (after
// its number), or "".
std::string pickWord(std::string_view verse)
{
    std::size_t i = 0;
    while (i < verse.size()) {
        if (verse[i] == '\\') { // a marker
            while (i < verse.size() && verse[i] != ' ')
                ++i;
            continue;
        }
        if (!isLetter(verse[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < verse.size() && isLetter(verse[j]))
            ++j;
        if (j - i >= 4 && (i == 0 || verse[i - 1] == ' '))
            return std::string(verse.substr(i, j - i));
        i = j;
    }
    return {};
}

// One rule per verse marker: the verse's first long word in other capitals.
int writeRules(const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    out << "# one rule per verse of the shared books\n";
    std::size_t rules = 0;
    for (const auto& [bk, text] : readBooks()) {
        std::string chapter;
        std::size_t p = 0;
        while ((p = text.find('\\', p)) != std::string::npos) {
            const bool c = text.compare(p, 3, "\\c ") == 0, v = text.compare(p, 3, "\\v ") == 0;
            p += 1;
            if (!c && !v)
                continue;
            std::size_t q = p + 2;
            while (q < text.size() && text[q] != ' ' && text[q] != '\n')
                ++q;
            const std::string num = text.substr(p + 2, q - p - 2);
            if (c) {
                chapter = num;
                continue;
            }
            std::size_t end = text.find("\\v ", q);
            end = std::min(end == std::string::npos ? text.size() : end, text.find("\\c ", q));
            std::string word = pickWord(std::string_view(text).substr(q, end - q));
            std::string upper = word; // in capitals, or in small letters when it is in capitals
            for (char& ch : upper)
                ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            if (upper == word)
                for (char& ch : upper)
                    ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            if (word.empty())
                word = upper = " ";
            out << "at " << bk << " " << chapter << ":" << num << " \"\\b" << word << "\\b\" > \"" << upper << "\"\n";
            ++rules;
        }
    }
    std::printf("%zu rules written to %s\n", rules, file.string().c_str());
    return 0;
}

// The verses of a text: the pieces that start at each "\v ".
std::vector<std::string_view> verses(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t p = text.find("\\v ");
    while (p != std::string_view::npos) {
        const std::size_t q = text.find("\\v ", p + 1);
        out.push_back(text.substr(p, q == std::string_view::npos ? q : q - p));
        p = q;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write")
        return writeRules(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_ruleset [--write] FILE\n");
        return 2;
    }
    const auto books = readBooks();
    int errors = 0;
    qs::ChangesOptions opts;
    opts.doError = [&](const std::string& m) {
        if (++errors <= 5)
            std::fprintf(stderr, "%s\n", m.c_str());
    };
    const auto t0 = Clock::now();
    const auto rules = qs::readChanges(argv[1], "", opts);
    const double readMs = msSince(t0);
    const auto it = rules.find("default");
    const std::size_t nrules = it == rules.end() ? 0 : it->second.size();

    const auto t1 = Clock::now();
    std::size_t bytes = 0;
    std::vector<std::string> outs;
    if (it != rules.end())
        for (const auto& [bk, text] : books) {
            outs.push_back(qs::runChanges(it->second, bk, text, opts.doError));
            bytes += text.size();
        }
    const double runMs = msSince(t1);
    // Each rule changes a word of its own verse.
    std::size_t changedVerses = 0;
    for (std::size_t b = 0; b < outs.size(); ++b) {
        const auto before = verses(books[b].second), after = verses(outs[b]);
        for (std::size_t v = 0; v < before.size() && v < after.size(); ++v)
            changedVerses += before[v] != after[v];
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
    std::printf("rule set: %zu rules read in %.0f ms (%d errors); applied to %zu books (%.1f MB, %zu verses changed) "
                "in %.0f ms; peak memory %.0f MB (targets: 2000 ms, 3000 ms, 150 MB)\n",
                nrules, readMs, errors, books.size(), static_cast<double>(bytes) / 1e6, changedVerses, runMs, peakMb);
    return readMs < 2000 && runMs < 3000 && peakMb < 150 && errors == 0 && changedVerses == nrules ? 0 : 1;
}
