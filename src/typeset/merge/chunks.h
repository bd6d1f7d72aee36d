// Merging the texts of a diglot or polyglot, first step: one parsed book cut
// into typed chunks (Collector). Each chunk is a run of elements of the book
// (paragraphs and the elements inside paragraphs) that may stand beside the
// matching chunk of another text; its type, chapter, verse and paragraph
// counter give its key for the aligners (alignment.h) and its position for
// the scored alignment.
#pragma once

#include "services/base/error.h"
#include "services/styles/stylesheet.h"
#include "typeset/typeseterror.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace inkstave {
class ParentElement;
}

namespace qs {

using inkstave::ParentElement;

// A merge that cannot go on (bad arguments, files, scores or modes).
class MergeError : public TypesetError {
public:
    using TypesetError::TypesetError;
};

// The merge flags (a set of bits).
enum MergeF : unsigned {
    ChunkOnVerses = 1,    // every verse starts a chunk
    NoSplitNB = 2,        // a no-break paragraph joins the chapter before it and the chunk after it
    HeadWithText = 4,     // the scored alignment keeps a heading with the text after it
    SwapChapterHead = 8,  // a chapter heading after its chapter number moves before it
    HeadWithChapter = 16, // a chapter heading after its chapter number joins the chapter's chunk
    CLwithChapter = 32,   // a \cl right after a chapter number makes a CHAPTER chunk
};
// Flag names in bit order.
const std::vector<std::pair<MergeF, std::string>>& mergeFlagNames();
inline constexpr unsigned kDefaultMergeFlags = NoSplitNB | HeadWithChapter;

enum class ChunkType : int {
    DEFSCORE = 0,
    CHAPTER,
    HEADING,
    HEADER,
    TITLE,
    INTRO,
    BODY,
    ID,
    TABLE,
    VERSE,
    PARVERSE,
    MIDVERSEPAR,
    PREVERSEPAR,
    NOVERSEPAR,
    NPARA,
    NB,
    NBCHAPTER,
    CHAPTERPAR,
    CHAPTERHEAD,
    PREVERSEHEAD,
    USERSYNC,
    PARUSERSYNC,
};
inline constexpr int kChunkTypes = 22;

// The type's name ("CHAPTER"), its alignment class, canonical order and
// description (a leading "(!)" marks types a default merge configuration
// leaves out).
const std::string& chunkTypeName(ChunkType t);
std::optional<ChunkType> chunkTypeFromName(std::string_view name);
const std::string& chunkClass(ChunkType t);
int chunkOrder(ChunkType t);
const std::string& chunkDesc(ChunkType t);

// The synchronisation modes and their multiplier tables (type -> multiplier;
// "custom" is empty). Null for an unknown mode.
const std::vector<std::string>& syncModes();
const std::map<ChunkType, double>* syncPoints(std::string_view mode);

// Where a chunk stands: chapter, verse, canonical order of its type,
// synchronisation address, paragraph counter, type name ("@VERSE" for a
// verse). A place (the first five fields alone, typeName empty) orders
// before every position at that place.
struct Position {
    int chapter = 0, verse = 0, order = 0;
    std::string syncp;
    int pnum = 0;
    std::string typeName;
    ChunkType type = ChunkType::DEFSCORE;

    auto key() const { return std::tie(chapter, verse, order, syncp, pnum, typeName); }
    bool operator<(const Position& o) const { return key() < o.key(); }
    bool operator==(const Position& o) const { return key() == o.key(); }
    bool samePlace(const Position& o) const
    {
        return chapter == o.chapter && verse == o.verse && order == o.order && syncp == o.syncp && pnum == o.pnum;
    }
    Position place() const { return {chapter, verse, order, syncp, pnum, "", ChunkType::DEFSCORE}; }
    std::string str() const;
};

class Chunk {
public:
    Chunk(ChunkType type, int chapter, int verse, int pnum, std::string syncp = "~");

    std::vector<ParentElement*> elements;
    ChunkType type, otype;
    int chapter = 0, verse = 0, pnum = 0;
    std::string syncp;
    bool verseText = false;
    bool labelled = false;
    bool joined = false; // absorbed by another chunk during the reorder passes

    void label(int chapter, int verse, int pnum, const std::string& syncp);
    Position position() const;
    // "<class>_<chapter>_<verse>"; an empty chunk "_0_0_0".
    std::string ident() const;
    // Moves the other chunk's elements to the end of this one.
    void absorb(Chunk& other);
    // The chunk as USFM 3.1 (ends with a line break).
    std::string astext() const;
};

// Scores: one default score, or a score per chunk type.
using MergeScores = std::variant<double, std::map<ChunkType, double>>;

class Collector {
public:
    // Walks the document's root (when given) and reorders the chunks.
    // settings: the merge's flag set (shared with the alignment).
    Collector(ParentElement* root, unsigned& settings, bool primary, bool fsecondary, const Sheets* stylesheet,
              std::string colkey, const std::optional<MergeScores>& scores,
              const std::optional<std::string>& synchronise, std::map<std::string, double> protect = {});

    std::vector<std::unique_ptr<Chunk>> acc;
    std::map<Position, std::size_t> loc;
    std::size_t lastloc = 0;
    std::string colkey;
    bool fsecondary = false;
    const Sheets* stylesheet = nullptr;
    std::map<std::string, double> protect;
    std::array<double, kChunkTypes> scores{};

    // The chunk keys (ident) in order.
    std::vector<std::string> keys() const;
    // Adds every chunk's score under its position.
    std::map<Position, double>& score(std::map<Position, double>& results);
    // The index of the chunk at or after the position (lookups in rising order).
    std::size_t getofs(const Position& pos, bool incremental = true);

private:
    unsigned& settings_;
    int chapter_ = 0, verse_ = 0;
    ChunkType mode_ = ChunkType::INTRO;
    bool waspar_ = false, waschap_ = false;
    std::map<ChunkType, int> counts_;
    Chunk* curr_ = nullptr;

    std::string styleOf(const ParentElement& e) const;
    std::string field(const std::string& marker, const char* key) const;
    bool hasProperty(const ParentElement& e, std::string_view prop) const;
    std::optional<ChunkType> modeOf(const std::string& marker) const;
    int pnum(ChunkType t);
    Chunk* makeChunk(ParentElement& e);
    void collect(ParentElement& root, bool primary, int depth);
    void reorder();
};

} // namespace qs
