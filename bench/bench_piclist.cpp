// The picture list of a whole Bible: figures put into every fifth verse of
// the shared text (both forms) are harvested, written, read back and merged as the other
// text of a diglot.
#include "services/pictures/piclist.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "inkstave/regex.h"

using namespace qs;
namespace fs = std::filesystem;

namespace {

double msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main()
{
    std::vector<std::pair<std::string, std::string>> books;
    std::size_t bytes = 0;
    // The space after the number is part of the match, so the last digit decides: verses 10 and 20
    // go to the first pattern, 5 and 15 to the second. A bridge such as 10-11 matches neither.
    const inkstave::Regex tens("(\\\\v (\\d*0) )"), fives("(\\\\v (\\d*5) )");
    for (const auto& e : fs::directory_iterator(QS_SHARED_BSB)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        // "\v 10 " becomes "\v 10 \fig Caption 10|src="pic10.jpg" size="col" ref="10"\fig* ". The
        // inserted text holds no verse marker, so the second pass cannot match inside it.
        std::string text =
            tens.sub("\\1\\\\fig Caption \\2|src=\"pic\\2.jpg\" size=\"col\" ref=\"\\2\"\\\\fig* ", ss.str());
        text = fives.sub("\\1\\\\fig Old|old\\2.png|span|tl||Old caption|\\2\\\\fig* ", text);
        bytes += text.size();
        // The first three characters of the file name serve as the book code. The text is moved
        // away here, so its size has to be added before.
        books.emplace_back(e.path().stem().string().substr(0, 3), std::move(text));
    }
    Piclist pl;
    // An empty log function keeps the cost of printing messages out of the harvest time.
    pl.log = [](PicLogLevel, const std::string&) {};
    auto t = std::chrono::steady_clock::now();
    const auto add = pl.uniqueAdder();
    for (const auto& [bk, text] : books)
        pl.harvestText(bk, text, false, add);
    const double harvest = msSince(t);

    const fs::path f = fs::temp_directory_path() / "qs_bench_piclist.piclist";
    t = std::chrono::steady_clock::now();
    const auto lines = pl.out(f);
    const double write = msSince(t);

    Piclist back;
    t = std::chrono::steady_clock::now();
    back.read_piclist(f);
    const double read = msSince(t);

    // The copy is made before the clock restarts, so only the merge is timed.
    Piclist other = back.copy();
    t = std::chrono::steady_clock::now();
    back.merge(other, "R", true);
    const double merge = msSince(t);
    fs::remove(f);

    // Bytes / 1e3 / ms equals MB/s: 4,000,000 bytes in 200 ms give 20.
    std::cout << "books: " << books.size() << ", " << bytes / 1e6 << " MB, pictures: " << pl.size() << "\n"
              << "harvest: " << harvest << " ms (" << bytes / 1e3 / harvest << " MB/s)\n"
              << "write:   " << write << " ms (" << lines.size() << " lines)\n"
              << "read:    " << read << " ms\n"
              << "merge:   " << merge << " ms\n";
    // Merging a list with its own copy must leave the number of pictures as harvested; a loss in
    // writing or reading, or an extra entry from the merge, returns 1.
    return back.size() == pl.size() ? 0 : 1;
}
