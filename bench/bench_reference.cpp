// Reading, simplifying and writing references: every cross-reference target
// of the shared text, and every verse of the whole text simplified per book.
#include "inkstave/reference.h"
#include "inkstave/regex.h"
#include "inkstave/utils.h"
#include "inkstave/versification.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace inkstave;

namespace {

double msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main()
{
    // Both calls come before any clock starts, so versification data loaded on first use does not
    // fall into the measured times.
    const Versification* eng = cached_versification("eng");
    Ref::defaultVersification();
    std::vector<std::string> targets;
    std::vector<std::pair<std::string, std::string>> books;
    // Takes the target from both forms, \ref text|GEN 1:1\ref* and \ref text|ref="GEN 1:1"\ref*,
    // without the quotes. The raw string needs its own delimiter because the pattern itself
    // contains a bracket followed by a quote.
    Regex refRe(R"re(\\ref [^|\\]*\|(?:ref=")?([^"\\]*)"?\\ref\*)re");
    for (const auto& e : std::filesystem::directory_iterator(QS_SHARED_BSB)) {
        std::string text = readFileBytes(e.path());
        refRe.forEach(text, [&](const Match& m) {
            targets.emplace_back(m.group(1));
            return true;
        });
        // Moved only after the scan; the targets are strings of their own and do not depend on
        // this text.
        books.emplace_back(e.path().stem().string(), std::move(text));
    }

    auto t = std::chrono::steady_clock::now();
    std::size_t items = 0, failed = 0;
    std::string written;
    for (int round = 0; round < 10; ++round)
        for (const auto& s : targets) {
            // A target that cannot be read or written is counted and the run goes on. Items are
            // added before writing, so a list that fails only in str() counts in both figures.
            try {
                RefList l(s);
                items += l.size();
                written = l.str();
            } catch (const std::exception&) {
                ++failed;
            }
        }
    double ms = msSince(t);
    std::cout << "read+write " << targets.size() * 10 << " reference lists (" << items << " items, " << failed
              << " failed): " << ms << " ms, " << (targets.size() * 10) / ms * 1000 << " lists/s\n";

    // Only the first number is taken, so \v 4-5 counts as verse 4. The required blank keeps out
    // longer markers such as \cl.
    Regex cv(R"(\\([cv])\s+(\d+))");
    std::vector<RefList> all;
    std::size_t verses = 0;
    for (const auto& [book, text] : books) {
        RefList l;
        // Starts again for each book; a verse marker ahead of the first chapter marker would get
        // chapter 0.
        int chapter = 0;
        cv.forEach(text, [&](const Match& m) {
            int n = std::stoi(std::string(m.group(2)));
            if (m.group(1) == "c") {
                chapter = n;
            } else {
                Ref r(book, chapter, n);
                r.versification = eng;
                l.append(r);
            }
            return true;
        });
        // Counted before the list is moved into the collection.
        verses += l.size();
        all.push_back(std::move(l));
    }
    t = std::chrono::steady_clock::now();
    std::size_t ranges = 0;
    // Taken by reference, so copying the lists does not add to the simplifying time.
    for (auto& l : all)
        ranges += l.simplify().size();
    ms = msSince(t);
    std::cout << "simplify " << verses << " verses of " << all.size() << " books into " << ranges << " ranges: " << ms
              << " ms\n";
    return 0;
}
