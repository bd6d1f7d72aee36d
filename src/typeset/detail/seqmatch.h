// The sequence difference the merge aligns texts with: the longest matching
// block (the earliest in the first sequence, then in the second, among
// equally long ones), then recursively the parts before and after it. When
// the second sequence has 200 items or more, an item found in it more than
// n / 100 + 1 times is not used to anchor a block (it may still extend
// one). The result is a list of edit blocks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qs {

struct SeqOp {
    enum Tag { Equal, Delete, Insert, Replace } tag;
    std::size_t i1, i2, j1, j2; // a[i1:i2] against b[j1:j2]
    bool operator==(const SeqOp&) const = default;
};

struct SeqBlock {
    std::size_t i, j, size;
    bool operator==(const SeqBlock&) const = default;
};

// The matching blocks, adjacent ones joined, ending with (len a, len b, 0).
std::vector<SeqBlock> matchingBlocks(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The edit blocks that turn a into b, in order.
std::vector<SeqOp> seqOpcodes(const std::vector<std::string>& a, const std::vector<std::string>& b);

const char* seqTagName(SeqOp::Tag t);

} // namespace qs
