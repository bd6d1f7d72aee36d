// Character database and collation: load times, script look-up and sort-key
// speed over the words of the shared books.
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/unicode/ducet.h"
#include "services/unicode/ucd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
} // namespace

int main()
{
    // Starts far above a plausible load time, so the first round replaces it through std::min.
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        qs::UCD ucd;
        double ms = msSince(t0);
        // Timings over an empty database would measure nothing, so the run ends here with exit
        // code 1.
        if (ucd.empty()) {
            std::fprintf(stderr, "no character database at %s\n", qs::UCD::defaultFile().c_str());
            return 1;
        }
        best = std::min(best, ms);
    }
    std::printf("character database load: %.1f ms (best of 5)\n", best);

    auto t0 = std::chrono::steady_clock::now();
    qs::DUCET ducet;
    std::printf("collation table load: %.1f ms\n", msSince(t0));

    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(QS_SHARED_BSB)) {
        text += inkstave::readFileBytes(e.path());
    }
    // Fetched before the clock is reset, so loading done by this call stays out of the look-up
    // time.
    const auto& ucd = qs::defaultUcd();
    t0 = std::chrono::steady_clock::now();
    size_t chars = 0, withScript = 0;
    // The loop has no increment of its own: decodeUtf8 takes i by reference and moves it past the
    // character it read.
    for (size_t i = 0; i < text.size();) {
        char32_t c = inkstave::decodeUtf8(text, i);
        ++chars;
        withScript += !qs::ucdValueText(ucd.get(c, "sc")).empty();
    }
    double ms = msSince(t0);
    // Characters per millisecond are thousands per second, so the further division by 1000 gives
    // millions: 4,000,000 characters in 200 ms print as 20.0 M/s.
    std::printf("script look-up: %zu characters (%zu with a script) in %.1f ms, %.1f M/s\n", chars, withScript, ms,
                chars / ms / 1000);

    std::vector<std::string> words = inkstave::splitWs(text);
    // The min keeps resize from padding a short list with empty words; it can just cut the list at
    // 200000.
    words.resize(std::min<size_t>(words.size(), 200000));
    t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (const auto& w : words)
        bytes += ducet.sortkey(w, 0, qs::SHIFTTRIM).size();
    ms = msSince(t0);
    // Words per millisecond are already thousands per second: 200000 words in 400 ms print as 500
    // k words/s.
    std::printf("sort keys: %zu words in %.1f ms, %.0f k words/s (%zu key bytes)\n", words.size(), ms,
                words.size() / ms, bytes);
    return 0;
}
