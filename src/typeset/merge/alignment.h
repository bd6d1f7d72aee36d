// Merging the texts of a diglot or polyglot, second step: the chunk lists of
// the texts (Collector, chunks.h) aligned into groups that are set side by
// side. Three ways: by chunk keys for two texts ("doc"), by runs of the
// primary text's chunks for any number ("simple"), and at the positions
// whose summed scores reach 100 ("scores").
#pragma once

#include "typeset/merge/chunks.h"

#include <memory>
#include <vector>

namespace qs {

// The aligned groups: per group and text (in key order) the chunks set in
// that text's column. The doc and simple modes give at most one chunk per
// text (a chunk may have absorbed others).
struct Alignment {
    std::vector<std::vector<std::vector<Chunk*>>> groups;
    std::vector<std::unique_ptr<Chunk>> made; // chunks made by the alignment itself
    // Adds a group of at most one chunk per text (null: none).
    void addPair(const std::vector<Chunk*>& pair);
};

// Two texts by their chunk keys.
Alignment alignChunks(Collector& primary, Collector& secondary, unsigned settings);
// Any number of texts (the first is the primary) by runs of primary chunks.
Alignment alignSimple(const std::vector<Collector*>& texts, unsigned settings);
// Any number of texts at the positions whose summed scores reach 100.
Alignment alignScores(const std::vector<Collector*>& texts, unsigned settings);

// The doc mode's pair builders (pairs of one chunk or none per side).
void appendpair(std::vector<std::vector<Chunk*>>& pairs, std::size_t side, const std::vector<Chunk*>& chunks);
void appendpairs(std::vector<std::vector<Chunk*>>& pairs, const std::vector<Chunk*>& pchunks,
                 const std::vector<Chunk*>& schunks);

} // namespace qs
