// Book conversion for a print job: the project's book passes through the
// configuration's change rules, the chapter selection and the structural
// transformations chosen in the settings, and is written as a new USFM file
// in the print folder whose name carries the configuration. The conversion
// itself is a member of TexModel (convertBook); this header holds the types
// it uses and the hooks through which later stages plug in.
#pragma once

#include "inkstave/reference.h"
#include "services/book/changes.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace qs {

class Usfm;
class StrongsData;
class AdjListRows;
class Hyphenation;

// What part of a book a job prints: nothing (the whole book), the job's
// reference list, or the book code of a plain book job.
using ChapRange = std::variant<std::monostate, inkstave::RefList, std::string>;

// A secondary text that must follow the primary's versification: the target
// versification file, whether changed verses get published numbers, and
// whether changed chapters do.
struct ReversifyTarget {
    std::filesystem::path target;
    bool keepVerses = false;
    bool chapterNumbers = false;
};

// Places where later stages of the job plug into the conversion. Each is
// optional: an absent hook skips its step.
struct ConversionHooks {
    // The rules the program generates from the settings for a book (range
    // given only for a book job); null when there are none. The list stays
    // while the book is converted.
    std::function<const ChangeList*(const std::string& bk, const ChapRange* range)> localChanges;
    // Interlinear glosses: adds them to the document, gives the references
    // the glosses failed on.
    std::function<std::vector<std::string>(const std::string& bk, Usfm& doc, bool keepPunct)> interlinear;
    // Expands a module (a file, or the given text) into a document.
    std::function<std::unique_ptr<Usfm>(const std::filesystem::path& file, const std::optional<std::string>& text)>
        flattenModule;
    // The job's Strong's data (null: none).
    StrongsData* strongs = nullptr;
    // The adjustment list of a book (null: none).
    std::function<const AdjListRows*(const std::string& bk)> adjlist;
    // The glossary keys found by the glossary filter, when it has run.
    std::optional<std::set<std::string>> foundGlosses;
    // The project's hyphenation list; when absent, the list the job wrote
    // for the project ("hyphen-<project>.tex") is read once.
    const Hyphenation* hyphenation = nullptr;
};

// The name of the copy of a source file: "-" and the configuration id (or
// "-draft") before the last dot, and from the second use on (use > 1) a
// running number (use - 1) after it. A name without a dot, or whose only dot
// is its first character, is kept as it is.
std::string bookCopyName(const std::string& srcname, const std::string& cfgid, int use);

// Cuts "-conv" out of a converted file's name: the configuration suffix
// followed by "-conv", "-conv" followed by the suffix, or "-conv" alone all
// become the suffix. A name without "-conv" is returned unchanged.
std::string unconvName(const std::string& name, const std::string& suffix);

} // namespace qs
