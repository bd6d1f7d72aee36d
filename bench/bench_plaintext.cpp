// The text of a job's book copies for a plain XeTeX pass, the floor that
// bench_bible.sh measures a print against: every paragraph of the books as a
// paragraph of text, chapter and verse numbers as words, the notes inline in
// parentheses, every other marker and attribute left out. The file is read
// by a driver that makes TeX's special characters ordinary ones, so nothing
// here is escaped; no backslash is written.
// Usage: bench_plaintext OUT.txt BOOK.SFM...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+';
}

// The lines of a book's header that hold no text of the book.
bool headerLine(std::string_view name)
{
    for (std::string_view h : {"id", "h", "toc1", "toc2", "toc3", "ide", "rem", "usfm", "sts"})
        if (name == h)
            return true;
    return false;
}

bool noteMarker(std::string_view name)
{
    return name == "f" || name == "fe" || name == "x" || name == "ef" || name == "ex";
}

void convert(std::string_view in, std::string& out)
{
    std::size_t i = 0;
    bool lineStart = true;
    auto skipBlanks = [&] {
        while (i < in.size() && (in[i] == ' ' || in[i] == '\t'))
            ++i;
    };
    auto word = [&] {
        std::size_t s = i;
        while (i < in.size() && in[i] != ' ' && in[i] != '\t' && in[i] != '\n' && in[i] != '\r' && in[i] != '\\')
            ++i;
        return in.substr(s, i - s);
    };
    while (i < in.size()) {
        const char c = in[i];
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            out += '\n';
            lineStart = true;
            ++i;
            continue;
        }
        if (c == '|') { // attributes, up to the next marker
            while (i < in.size() && in[i] != '\\' && in[i] != '\n')
                ++i;
            continue;
        }
        if (c != '\\') {
            out += c;
            lineStart = false;
            ++i;
            continue;
        }
        ++i;
        const std::size_t s = i;
        while (i < in.size() && isNameChar(in[i]))
            ++i;
        std::string_view name = in.substr(s, i - s);
        const bool end = i < in.size() && in[i] == '*';
        if (end)
            ++i;
        if (!name.empty() && name[0] == '+')
            name.remove_prefix(1);
        if (end) {
            if (noteMarker(name))
                out += ") ";
            continue;
        }
        if (lineStart && headerLine(name)) {
            while (i < in.size() && in[i] != '\n')
                ++i;
            continue;
        }
        skipBlanks();
        if (name == "v") {
            out += word();
            out += ' ';
            skipBlanks();
        } else if (name == "c") {
            out += "\n\n";
            out += word();
            out += ' ';
            skipBlanks();
        } else if (noteMarker(name)) {
            word(); // the caller
            skipBlanks();
            out += " (";
        } else if (lineStart) {
            out += "\n\n"; // a paragraph, heading or title
        }
        lineStart = false;
    }
    out += "\n\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: bench_plaintext OUT.txt BOOK.SFM...\n";
        return 2;
    }
    std::string out;
    for (int a = 2; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        if (!f) {
            std::cerr << "bench_plaintext: cannot read " << argv[a] << "\n";
            return 1;
        }
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        convert(text, out);
    }
    std::ofstream(argv[1], std::ios::binary) << out;
    return 0;
}
