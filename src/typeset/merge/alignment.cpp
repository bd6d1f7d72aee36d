/*
 * Sorts the chunks of two or more texts into groups that stand side by side. Two of the ways
 * compare chunk keys with seqOpcodes; the third sums the texts' scores per position and cuts where
 * the sum is high enough. The two-text way moves content between the collectors' own chunks, while
 * the run way leaves them alone and builds new ones, which the result owns. Other groups hold bare
 * pointers into the collectors, which must outlive the result.
 */
#include "typeset/merge/alignment.h"

#include "typeset/detail/seqmatch.h"

#include <algorithm>
#include <map>

namespace qs {

namespace {

const std::string& classOf(const Chunk* c)
{
    return chunkClass(c->type);
}

// Joins the chunks into the first of them; null for none.
Chunk* joinAll(const std::vector<Chunk*>& chunks, std::size_t from = 0)
{
    if (from >= chunks.size())
        return nullptr;
    Chunk* first = chunks[from];
    for (std::size_t k = from + 1; k < chunks.size(); ++k)
        first->absorb(*chunks[k]);
    return first;
}

} // namespace

void Alignment::addPair(const std::vector<Chunk*>& pair)
{
    std::vector<std::vector<Chunk*>> g(pair.size());
    // A text without a chunk keeps an empty list, so that g has one entry per text and an index
    // into it is the text's index.
    for (std::size_t t = 0; t < pair.size(); ++t)
        if (pair[t])
            g[t].push_back(pair[t]);
    groups.push_back(std::move(g));
}

// Adds chunks that only one side has. If the last pair has a chunk on this side and one of its
// class is among the new ones, all up to the end of the first run of that class go into it. With a
// BODY chunk last and HEADING, BODY, BODY, TABLE to add, k stops at 3: three are absorbed and
// TABLE gets a pair of its own.
void appendpair(std::vector<std::vector<Chunk*>>& pairs, std::size_t side, const std::vector<Chunk*>& chunks)
{
    std::size_t start = 0;
    if (!pairs.empty() && pairs.back()[side]) {
        Chunk* last = pairs.back()[side];
        const std::string& cls = classOf(last);
        std::size_t k = 0;
        while (k < chunks.size() && classOf(chunks[k]) != cls)
            ++k;
        if (k < chunks.size()) {
            while (k < chunks.size() && classOf(chunks[k]) == cls)
                ++k;
            for (std::size_t m = 0; m < k; ++m)
                last->absorb(*chunks[m]);
            start = k;
        }
    }
    for (std::size_t k = start; k < chunks.size(); ++k) {
        std::vector<Chunk*> p(2, nullptr);
        p[side] = chunks[k];
        pairs.push_back(std::move(p));
    }
}

// Adds chunks of both sides that belong together, as one pair at most. If the last pair has one
// class on both sides, leading chunks of that class go on in it; what remains on each side is
// joined into a single chunk, whatever the classes.
void appendpairs(std::vector<std::vector<Chunk*>>& pairs, const std::vector<Chunk*>& pchunks,
                 const std::vector<Chunk*>& schunks)
{
    std::size_t pi = 0, si = 0;
    if (!pairs.empty() && pairs.back()[0] && pairs.back()[1] && classOf(pairs.back()[0]) == classOf(pairs.back()[1])) {
        const std::string cls = classOf(pairs.back()[0]);
        while (pi < pchunks.size() && classOf(pchunks[pi]) == cls)
            pairs.back()[0]->absorb(*pchunks[pi++]);
        while (si < schunks.size() && classOf(schunks[si]) == cls)
            pairs.back()[1]->absorb(*schunks[si++]);
    }
    Chunk* p = joinAll(pchunks, pi);
    Chunk* s = joinAll(schunks, si);
    // The pair before may have used up both sides; two nulls would make an empty group.
    if (p || s)
        pairs.push_back({p, s});
}

// A stretch whose keys differ is compared again by class alone, so that body text still meets body
// text where the verses differ. Pairs must be added in text order, since appendpair and
// appendpairs look back at the last one.
Alignment alignChunks(Collector& primary, Collector& secondary, unsigned)
{
    Alignment res;
    std::vector<std::vector<Chunk*>> pairs;
    const auto pk = primary.keys(), sk = secondary.keys();
    auto slice = [](Collector& c, std::size_t from, std::size_t to) {
        std::vector<Chunk*> v;
        for (std::size_t k = from; k < to; ++k)
            v.push_back(c.acc[k].get());
        return v;
    };
    // Groups of consecutive chunks of one class.
    auto groupsOf = [](const std::vector<Chunk*>& chunks) {
        std::vector<std::vector<Chunk*>> g;
        for (Chunk* c : chunks) {
            if (g.empty() || classOf(g.back().front()) != classOf(c))
                g.emplace_back();
            g.back().push_back(c);
        }
        return g;
    };
    auto flat = [](const std::vector<std::vector<Chunk*>>& g, std::size_t from, std::size_t to) {
        std::vector<Chunk*> v;
        for (std::size_t k = from; k < to; ++k)
            v.insert(v.end(), g[k].begin(), g[k].end());
        return v;
    };
    for (const SeqOp& op : seqOpcodes(pk, sk)) {
        switch (op.tag) {
        case SeqOp::Equal:
            for (std::size_t k = 0; k < op.i2 - op.i1; ++k)
                pairs.push_back({primary.acc[op.i1 + k].get(), secondary.acc[op.j1 + k].get()});
            break;
        case SeqOp::Delete:
            appendpair(pairs, 0, slice(primary, op.i1, op.i2));
            break;
        case SeqOp::Insert:
            appendpair(pairs, 1, slice(secondary, op.j1, op.j2));
            break;
        case SeqOp::Replace: {
            const auto pg = groupsOf(slice(primary, op.i1, op.i2));
            const auto sg = groupsOf(slice(secondary, op.j1, op.j2));
            std::vector<std::string> pc, sc;
            for (const auto& g : pg)
                pc.push_back(classOf(g.front()));
            for (const auto& g : sg)
                sc.push_back(classOf(g.front()));
            for (const SeqOp& gop : seqOpcodes(pc, sc)) {
                if (gop.tag == SeqOp::Equal) {
                    appendpairs(pairs, flat(pg, gop.i1, gop.i2), flat(sg, gop.j1, gop.j2));
                    continue;
                }
                // Groups that do not match are paired by their place, and the surplus of one side
                // goes in alone. With three primary groups against one secondary, both is 1: one
                // pair is made and two groups go to appendpair.
                const std::size_t np = gop.i2 - gop.i1, ns = gop.j2 - gop.j1, both = std::min(np, ns);
                for (std::size_t k = 0; k < both; ++k)
                    appendpairs(pairs, pg[gop.i1 + k], sg[gop.j1 + k]);
                if (ns > both)
                    appendpair(pairs, 1, flat(sg, gop.j1 + both, gop.j2));
                if (np > both)
                    appendpair(pairs, 0, flat(pg, gop.i1 + both, gop.i2));
            }
            break;
        }
        }
    }
    for (const auto& p : pairs)
        res.addPair(p);
    return res;
}

// Starts with one run per primary chunk and compares each other text with the primary. Runs only
// grow or merge, so primary chunks joined for the sake of one text are joined for all, and each
// live run with chunks becomes one group.
Alignment alignSimple(const std::vector<Collector*>& texts, unsigned)
{
    Alignment res;
    if (texts.empty())
        return res;
    const std::size_t nt = texts.size();
    Collector& prim = *texts[0];
    const std::size_t np = prim.acc.size();
    // A run: per text a range [first, last] of chunk indexes, or none (-1).
    struct Run {
        std::vector<std::pair<long, long>> r;
        bool alive = true;
    };
    std::vector<Run> runs(np);
    // The live run of each primary chunk. merge keeps it up to date, so a run must be reached
    // through it, not by the chunk's index.
    std::vector<std::size_t> runOf(np);
    for (std::size_t i = 0; i < np; ++i) {
        runs[i].r.assign(nt, {-1, -1});
        runs[i].r[0] = {static_cast<long>(i), static_cast<long>(i)};
        runOf[i] = i;
    }
    auto extend = [](std::pair<long, long>& range, long from, long to) {
        if (range.first < 0)
            range = {from, to};
        else {
            range.first = std::min(range.first, from);
            range.second = std::max(range.second, to);
        }
    };
    // Joins run b into run a (neighbours).
    auto merge = [&](std::size_t a, std::size_t b) {
        if (a == b)
            return;
        for (std::size_t t = 0; t < nt; ++t)
            if (runs[b].r[t].first >= 0)
                extend(runs[a].r[t], runs[b].r[t].first, runs[b].r[t].second);
        runs[b].alive = false;
        // a and b are copies, so changing runOf here does not alter them, though callers pass its
        // entries.
        for (auto& ro : runOf)
            if (ro == b)
                ro = a;
    };
    const auto pk = prim.keys();
    for (std::size_t t = 1; t < nt; ++t) {
        Collector& other = *texts[t];
        const auto ok = other.keys();
        for (const SeqOp& op : seqOpcodes(pk, ok)) {
            const long j1 = static_cast<long>(op.j1), j2 = static_cast<long>(op.j2);
            switch (op.tag) {
            case SeqOp::Equal:
                for (std::size_t k = 0; k < op.i2 - op.i1; ++k)
                    extend(runs[runOf[op.i1 + k]].r[t], j1 + static_cast<long>(k), j1 + static_cast<long>(k));
                break;
            case SeqOp::Insert:
                // There is no run to extend, and np - 1 would wrap round.
                if (np == 0)
                    break;
                // Added chunks go with the primary chunk they stand before, or with the last one
                // at the end. If 7 and 8 are inserted before primary chunk 4, its run gets 7 to 8,
                // and 7 to 9 once chunk 4 matches 9.
                if (op.i1 < np)
                    extend(runs[runOf[op.i1]].r[t], j1, j2 - 1);
                else
                    extend(runs[runOf[np - 1]].r[t], j1, j2 - 1);
                break;
            case SeqOp::Delete:
                // Primary chunks without a counterpart join the run before
                // them (the run after them at the start).
                for (std::size_t i = op.i1; i < op.i2; ++i) {
                    // If the whole primary has no counterpart, neither case holds and its chunks
                    // keep their runs.
                    if (op.i1 > 0)
                        merge(runOf[op.i1 - 1], runOf[i]);
                    else if (op.i2 < np)
                        merge(runOf[op.i2], runOf[i]);
                }
                break;
            case SeqOp::Replace:
                for (std::size_t i = op.i1 + 1; i < op.i2; ++i)
                    merge(runOf[op.i1], runOf[i]);
                extend(runs[runOf[op.i1]].r[t], j1, j2 - 1);
                break;
            }
        }
        if (np == 0 && !other.acc.empty()) {
            // Nothing to align with: the text stands in a run of its own.
            runs.push_back({});
            runs.back().r.assign(nt, {-1, -1});
            runs.back().r[t] = {0, static_cast<long>(other.acc.size()) - 1};
        }
    }
    for (const Run& run : runs) {
        if (!run.alive)
            continue;
        std::vector<Chunk*> g(nt, nullptr);
        bool any = false;
        for (std::size_t t = 0; t < nt; ++t) {
            const auto [first, last] = run.r[t];
            if (first < 0)
                continue;
            Collector& c = *texts[t];
            const Chunk& lastc = *c.acc[last];
            // The address comes from the first chunk and the type from the last, so a heading
            // joined with the paragraph after it counts as that paragraph. The collector's chunks
            // keep their elements.
            auto made = std::make_unique<Chunk>(lastc.type, c.acc[first]->chapter, c.acc[first]->verse,
                                                c.acc[first]->pnum, c.acc[first]->syncp);
            for (long k = first; k <= last; ++k)
                made->elements.insert(made->elements.end(), c.acc[k]->elements.begin(), c.acc[k]->elements.end());
            g[t] = made.get();
            res.made.push_back(std::move(made));
            any = true;
        }
        if (any)
            res.addPair(g);
    }
    return res;
}

// A position that two texts share gets both scores: 50 and 50 make a cut, 50 alone makes none.
// score must run for every text before getofs, which looks positions up in what score stored.
Alignment alignScores(const std::vector<Collector*>& texts, unsigned settings)
{
    Alignment res;
    std::map<Position, double> results;
    for (Collector* c : texts)
        c->score(results);
    std::vector<std::pair<Position, double>> pts(results.begin(), results.end());
    const std::size_t n = pts.size();
    auto isHead = [&](std::size_t k) {
        const ChunkType t = pts[k].first.type;
        return t == ChunkType::HEADING || t == ChunkType::PREVERSEHEAD;
    };
    auto isChap = [&](std::size_t k) {
        const ChunkType t = pts[k].first.type;
        return t == ChunkType::CHAPTER || t == ChunkType::CHAPTERHEAD;
    };
    std::vector<bool> removed(n, false);
    std::vector<std::pair<Position, double>> places;
    std::size_t groupStart = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // A cut after headings is also made before the first of them. The text's own cut stays,
        // which gives the headings a group to themselves, unless HeadWithText clears it and they
        // go with the text.
        if (isHead(i) && pts[i + 1].second > 99) {
            std::size_t j = i;
            while (j > 0 && isHead(j - 1))
                --j;
            pts[j].second = 100;
            if (settings & HeadWithText)
                pts[i + 1].second = 0;
        } else if (isChap(i)) {
            // The position after the run of chapter positions gets a sure cut, or none with
            // HeadWithText. min keeps the index in range when the run reaches the end.
            std::size_t k = i;
            while (k + 1 < n && isChap(k + 1))
                ++k;
            const std::size_t target = std::min(k + 1, n - 1);
            pts[target].second = (settings & HeadWithText) ? 0 : 100;
        }
        if (i > 0 && !pts[i].first.samePlace(pts[groupStart].first)) {
            // Positions at one place can differ in type, so each may stay at 50 though together
            // they make 100. They are replaced by one position with their sum.
            if (i - groupStart >= 2) {
                bool chapterPar = false, midVerse = false, heading = false;
                double total = 0;
                for (std::size_t k = groupStart; k < i; ++k) {
                    const ChunkType t = pts[k].first.type;
                    chapterPar = chapterPar || t == ChunkType::CHAPTERPAR;
                    midVerse = midVerse || t == ChunkType::MIDVERSEPAR;
                    heading = heading || t == ChunkType::HEADING || t == ChunkType::PREVERSEHEAD;
                    total += pts[k].second;
                }
                // A CHAPTERPAR, or a mid-verse paragraph together with a heading, keeps the scores
                // of the place apart.
                if (!chapterPar && !(midVerse && heading)) {
                    for (std::size_t k = groupStart; k < i; ++k)
                        removed[k] = true;
                    places.emplace_back(pts[groupStart].first.place(), total);
                }
            }
            groupStart = i;
        }
    }
    std::map<Position, double> final;
    for (std::size_t k = 0; k < n; ++k)
        if (!removed[k])
            final[pts[k].first] = pts[k].second;
    for (const auto& [p, s] : places)
        final[p] = s;
    std::vector<Position> points;
    for (const auto& [p, s] : final)
        if (s >= 100)
            points.push_back(p);
    // The closing point takes up what follows the last cut; without it those chunks would be in no
    // group.
    points.push_back({999, 999, 999, "", 0, "", ChunkType::DEFSCORE});
    std::vector<std::size_t> cursor(texts.size(), 0);
    for (const Position& p : points) {
        std::vector<std::vector<Chunk*>> g(texts.size());
        for (std::size_t t = 0; t < texts.size(); ++t) {
            Collector& c = *texts[t];
            // The cursor never goes back, so no chunk is set twice. Chunk idx itself starts the
            // next group, and a point at a text's first chunk leaves that text's column empty.
            const std::size_t idx = std::max(c.getofs(p), cursor[t]);
            for (std::size_t k = cursor[t]; k < idx && k < c.acc.size(); ++k)
                g[t].push_back(c.acc[k].get());
            cursor[t] = idx;
        }
        res.groups.push_back(std::move(g));
    }
    return res;
}

} // namespace qs
