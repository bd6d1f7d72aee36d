/*
 * Compares two sequences of strings and describes how to turn the first into the second. Matcher
 * finds the longest common run, then repeats the search in the stretches before and after it until
 * nothing more matches. matchingBlocks returns those runs in order, closed by an empty block at
 * the ends of both sequences, and seqOpcodes reads the gaps between them as replacements,
 * deletions and insertions.
 */
#include "typeset/detail/seqmatch.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace qs {

namespace {

// The numbered sequences and b2j_ stay fixed after construction. j2len_ and newj2len_ are scratch
// rows that must be all zero whenever longest starts.
class Matcher {
public:
    Matcher(const std::vector<std::string>& a, const std::vector<std::string>& b)
    {
        // Items as numbers, shared by both sequences.
        std::unordered_map<std::string, int> ids;
        auto id = [&](const std::string& s) {
            // The size is taken before the insertion, so new strings are numbered 0, 1, 2 and so
            // on, and a known string keeps its number.
            auto [it, fresh] = ids.emplace(s, static_cast<int>(ids.size()));
            return it->second;
        };
        b_.reserve(b.size());
        for (const auto& s : b)
            b_.push_back(id(s));
        a_.reserve(a.size());
        for (const auto& s : a)
            a_.push_back(id(s));
        // Sized after both sequences are numbered, so an item found only in a has an empty list
        // here instead of an index out of range.
        b2j_.assign(ids.size(), {});
        for (std::size_t j = 0; j < b_.size(); ++j)
            b2j_[b_[j]].push_back(j);
        const std::size_t n = b_.size();
        // In long sequences, very frequent items may not start a match, which keeps the position
        // lists short. With n = 200 the limit is 3, so an item occurring 4 times in b loses its
        // list.
        if (n >= 200) {
            const std::size_t ntest = n / 100 + 1;
            for (auto& js : b2j_)
                if (js.size() > ntest)
                    js.clear();
        }
        // The extra slot lets index j + 1 serve the last item of b, and slot 0 stays zero as the
        // empty match before b[0].
        j2len_.assign(n + 1, 0);
        newj2len_.assign(n + 1, 0);
    }

    SeqBlock longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi)
    {
        std::size_t besti = alo, bestj = blo, bestsize = 0;
        // j2len_[j + 1]: length of the match ending at a[i - 1], b[j]
        std::vector<std::size_t> touched, newTouched;
        for (std::size_t i = alo; i < ahi; ++i) {
            newTouched.clear();
            // Positions were added in rising order, which is why the loop can stop at the first
            // one past bhi.
            for (std::size_t j : b2j_[a_[i]]) {
                if (j < blo)
                    continue;
                if (j >= bhi)
                    break;
                const std::size_t k = j2len_[j] + 1; // j2len_[j] is the match ending at b[j - 1]
                newj2len_[j + 1] = k;
                newTouched.push_back(j + 1);
                // The strict comparison keeps the first of several equally long runs. For a = x y
                // and b = z x y, the second step has i = 1, j = 2, k = 2 and gives the start 0 in
                // a and 1 in b.
                if (k > bestsize) {
                    besti = i + 1 - k;
                    bestj = j + 1 - k;
                    bestsize = k;
                }
            }
            // Only the slots in use are reset, not the whole row. The old ones must be cleared
            // before the new are copied, or a slot in both lists would lose its new length.
            for (std::size_t t : touched)
                j2len_[t] = 0;
            for (std::size_t t : newTouched) {
                j2len_[t] = newj2len_[t];
                newj2len_[t] = 0;
            }
            std::swap(touched, newTouched);
        }
        for (std::size_t t : touched)
            j2len_[t] = 0;
        // These two loops compare the items directly, so the frequent items dropped from b2j_ can
        // still join a run next to them. The forward loop can even begin a run at alo and blo when
        // the search above found none.
        while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize])
            ++bestsize;
        return {besti, bestj, bestsize};
    }

    std::vector<SeqBlock> blocks()
    {
        const std::size_t la = a_.size(), lb = b_.size();
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue{{0, la, 0, lb}};
        std::vector<SeqBlock> found;
        while (!queue.empty()) {
            auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            const SeqBlock x = longest(alo, ahi, blo, bhi);
            if (x.size) {
                found.push_back(x);
                if (alo < x.i && blo < x.j)
                    queue.emplace_back(alo, x.i, blo, x.j);
                if (x.i + x.size < ahi && x.j + x.size < bhi)
                    queue.emplace_back(x.i + x.size, ahi, x.j + x.size, bhi);
            }
        }
        // The work list yields blocks out of order, and the joining below needs them from left to
        // right.
        std::sort(found.begin(), found.end(), [](const SeqBlock& l, const SeqBlock& r) {
            return std::tie(l.i, l.j, l.size) < std::tie(r.i, r.j, r.size);
        });
        std::vector<SeqBlock> res;
        std::size_t i1 = 0, j1 = 0, k1 = 0;
        for (const auto& b : found) {
            // Blocks that touch in both sequences become one: {0, 0, 2} and {2, 2, 3} give {0, 0,
            // 5}.
            if (i1 + k1 == b.i && j1 + k1 == b.j)
                k1 += b.size;
            else {
                if (k1)
                    res.push_back({i1, j1, k1});
                i1 = b.i;
                j1 = b.j;
                k1 = b.size;
            }
        }
        if (k1)
            res.push_back({i1, j1, k1});
        res.push_back({la, lb, 0});
        return res;
    }

private:
    std::vector<int> a_, b_;
    std::vector<std::vector<std::size_t>> b2j_;
    std::vector<std::size_t> j2len_, newj2len_;
};

} // namespace

std::vector<SeqBlock> matchingBlocks(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return Matcher(a, b).blocks();
}

std::vector<SeqOp> seqOpcodes(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<SeqOp> ops;
    std::size_t i = 0, j = 0;
    // i and j mark the first items not yet covered. For a = x y and b = x z y the result is equal,
    // insert z, equal. The closing empty block brings out any difference left at the end without
    // adding an Equal of its own.
    for (const auto& m : matchingBlocks(a, b)) {
        if (i < m.i && j < m.j)
            ops.push_back({SeqOp::Replace, i, m.i, j, m.j});
        else if (i < m.i)
            ops.push_back({SeqOp::Delete, i, m.i, j, m.j});
        else if (j < m.j)
            ops.push_back({SeqOp::Insert, i, m.i, j, m.j});
        i = m.i + m.size;
        j = m.j + m.size;
        if (m.size)
            ops.push_back({SeqOp::Equal, m.i, i, m.j, j});
    }
    return ops;
}

const char* seqTagName(SeqOp::Tag t)
{
    switch (t) {
    case SeqOp::Equal:
        return "equal";
    case SeqOp::Delete:
        return "delete";
    case SeqOp::Insert:
        return "insert";
    case SeqOp::Replace:
        return "replace";
    }
    return "";
}

} // namespace qs
