// Versification files (".vrs"): verse counts per chapter of every book and
// the mappings between this numbering and the base numbering ("org").
// A file is read either from a path (readFile) or from its text (readText);
// a malformed line raises VersificationError naming the source and line.
#pragma once

#include "inkstave/reference.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace inkstave {

class VersificationError : public std::runtime_error {
public:
    VersificationError(std::string source, int line, const std::string& msg);
    const std::string& source() const { return source_; }
    int line() const { return line_; } // from 1; 0 when not about one line

private:
    std::string source_;
    int line_;
};

// The folder that holds the toolkit's own data files ("org.vrs", "eng.vrs"):
// inkstave::dataDir() (datadir.h).
std::string toolkitDataDir();

class Versification {
public:
    std::optional<std::string> name;
    // Cumulative verse counts: entry 0 is 0, entry c the verses of chapters 1..c.
    std::map<std::string, std::vector<int>> vnums;
    // Plain string form of a reference in this numbering -> base reference or range.
    std::unordered_map<std::string, RefItem> toorg;
    // Plain string form of a base reference or range -> this numbering.
    std::unordered_map<std::string, RefItem> fromorg;
    std::set<std::string> exclusions;
    std::map<std::string, std::vector<std::string>> segments;

    Versification() = default;
    // References made while reading point at this object, so it stays put.
    Versification(const Versification&) = delete;
    Versification& operator=(const Versification&) = delete;

    static std::unique_ptr<Versification> fromFile(const std::string& path);
    static std::unique_ptr<Versification> fromText(std::string_view text, const std::string& source = "<text>");

    // Adds what the file says; raises VersificationError for a file that
    // cannot be read or a malformed line.
    void readFile(const std::string& path);
    // The same for the file's text; source names it in error messages.
    void readText(std::string_view text, const std::string& source = "<text>");

    // The book's cumulative counts, or null for a book this file does not give.
    const std::vector<int>* operator[](std::string_view book) const;
    // Number of chapters of a book (0 when unknown) and verses in a chapter (-1 when unknown).
    int chapterCount(std::string_view book) const;
    int verseCount(std::string_view book, int chapter) const;

    // Maps a reference or range of this numbering (with reverse: of the base
    // numbering) into the other versification, or into the base when there is
    // none. A reference with no mapping comes back unchanged (a copy).
    RefItem remap(const RefItem& r, const Versification* other = nullptr, bool reverse = false) const;
    bool issame_map(const Versification& other) const;

private:
    void readLine(std::string_view line);
    void addMapping(const RefItem& left, const RefItem& right);
    Ref remapOne(const Ref& r, const Versification* other, bool reverse) const;
};

// The cached versification for a path or a short name ("eng" finds "eng.vrs"
// in the toolkit's data folder); read on first use, null when no file is
// found (nothing is cached then). Entries live for the process.
const Versification* cached_versification(const std::string& name);

namespace detail {
// One lock for the versification cache and the default versification, so
// that loading one inside the other cannot take two locks in opposite order.
std::recursive_mutex& versificationMutex();
} // namespace detail

// The versification converter's arguments and the jobs they give.
struct VrsConvJob {
    std::string infile;
    std::string outfile;
};
struct VrsConvArgs {
    std::vector<std::string> infiles;
    std::string outfile = ".";
    std::string from, to;
    bool keep = false;
    bool withcnums = false;
};
// Parses the command line (without the program name); throws
// std::invalid_argument with a usage message on bad arguments.
VrsConvArgs parseVrsConvArgs(const std::vector<std::string>& args);
// The input/output pairs: folders expand to their files whose lower-cased
// name ends in "sfm"; several inputs need an output folder (otherwise
// std::invalid_argument "Can't map multiples files onto one").
std::vector<VrsConvJob> planVrsConvJobs(const VrsConvArgs& args);

} // namespace inkstave
