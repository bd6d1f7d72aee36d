/*
 * Joins the parallel texts of one book into a single USFM string of column blocks. usfmerge2
 * checks the request before it reads a text, then fixes modes, scores and flags, builds one
 * Collector per text and hands these to one of three aligners; the groups that come back are
 * written out in key order. Position in the key list ties a text's file, mode, score and collector
 * together, so these lists must stay in step. In scored mode the scores may come from a
 * configuration file, looked for in the places configPlaces lists and created with defaults when
 * none is found.
 */
#include "typeset/merge/usfmerge.h"

#include "inkstave/text.h"
#include "services/base/error.h"
#include "services/book/stylemarkup.h"
#include "services/book/usfm.h"
#include "services/files/fileio.h"
#include "services/logging.h"
#include "typeset/merge/alignment.h"
#include "typeset/merge/mergeconfig.h"

#include <algorithm>
#include <set>

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr auto mergeLog = &logging::named<"merge">;

// Chunk types after which the doc and simple modes write no closing "\p"; a type that is not
// listed here is treated as body text.
bool isHeadType(ChunkType t)
{
    return t == ChunkType::PREVERSEHEAD || t == ChunkType::HEADING || t == ChunkType::TITLE ||
           t == ChunkType::CHAPTERHEAD;
}

// Every "\zcolsync" up to the next "\*" on the same line removed.
std::string dropColsync(std::string s)
{
    static const std::string tag = "\\zcolsync";
    // The search position stays put after an erase, so that a milestone standing directly behind
    // the removed one is found too: "a\zcolsync\*b" gives "ab".
    std::size_t p = 0;
    while ((p = s.find(tag, p)) != std::string::npos) {
        const std::size_t nl = s.find('\n', p);
        const std::size_t end = s.find("\\*", p);
        // A tag with no "\*" before its line ends is kept, since erasing up to a later "\*" would
        // take the following lines with it. Stepping past the tag keeps the loop from finding it
        // again for ever.
        if (end == std::string::npos || (nl != std::string::npos && end > nl)) {
            p += tag.size();
            continue;
        }
        s.erase(p, end + 2 - p);
    }
    return s;
}

// The merge configuration file for one text (scored mode): the first that
// exists in the places tried, or none.
struct ConfigPlace {
    fs::path dir;
    // Whether a file found here is read with the text's key as its column; usfmerge2 passes no
    // column when this is false.
    bool withColumn;
};

// Lists directories in order of preference. A secondary text from another directory looks beside
// the primary text first and then beside itself; in "custom" mode its own directory is not tried,
// and its project directory comes last.
std::vector<ConfigPlace> configPlaces(const fs::path& infile, const fs::path& primaryFile, bool isPrimary,
                                      const std::string& synchronise)
{
    auto inDir = [](const fs::path& f) { return fs::absolute(f).parent_path().lexically_normal(); };
    // Three levels up: for texts in /p/A/B/C the project directory is /p, and cfgDir gives
    // /p/shared/quireset/C.
    auto prjDir = [](const fs::path& d) { return d.parent_path().parent_path().parent_path(); };
    auto cfgDir = [&](const fs::path& d) { return prjDir(d) / "shared" / "quireset" / d.filename(); };
    const fs::path mine = inDir(infile), prim = inDir(primaryFile);
    const bool other = !isPrimary && mine != prim;
    const bool custom = synchronise == "custom";
    std::vector<ConfigPlace> v;
    if (other && !custom) {
        v.push_back({prim, true});
        v.push_back({cfgDir(prim), true});
    }
    if (!custom) {
        v.push_back({mine, true});
        v.push_back({cfgDir(mine), true});
        v.push_back({prjDir(mine), false});
    }
    // When a text shares the primary's directory these can repeat places listed above. The loop
    // below keeps the first mention of a directory, and with it that entry's withColumn.
    v.push_back({prim, true});
    v.push_back({cfgDir(prim), true});
    v.push_back({prjDir(prim), false});
    if (other)
        v.push_back({prjDir(mine), false});
    std::vector<ConfigPlace> res;
    for (const auto& p : v) {
        bool seen = false;
        for (const auto& q : res)
            seen = seen || q.dir == p.dir;
        if (!seen)
            res.push_back(p);
    }
    return res;
}

} // namespace

std::string usfmerge2(const MergeRequest& req)
{
    std::vector<std::string> keys = req.keys;
    if (keys.empty())
        keys = {"L", "R"};
    if (keys.size() != req.infiles.size())
        throw MergeError("Cannot have keys " + inkstave::join(keys, ",") + " different length from files " +
                         std::to_string(req.infiles.size()));
    {
        // Style sheets are filed by key and columns are named by it, so two texts with one key
        // could not be told apart.
        std::set<std::string> seen;
        for (const auto& k : keys) {
            if (!seen.insert(k).second)
                throw MergeError("Cannot have reapeated entries in key array! (" + k + " already seen)");
        }
    }
    // Style sheets.
    std::map<std::string, Sheets> sheets;
    for (const auto& k : keys) {
        auto it = req.stylesheets.find(k);
        if (it == req.stylesheets.end() || it->second.empty())
            throw MergeError("No stylesheet provided for " + k);
        Sheets s(it->second);
        if (s.records.empty()) {
            std::vector<std::string> names;
            for (const auto& f : it->second)
                names.push_back(f.string());
            throw MergeError("Could not find styling data in " + inkstave::join(names, ", "));
        }
        // The grammars and collectors below are given pointers to these entries. A std::map keeps
        // its entries in place while it grows, and this one is declared early enough to outlive
        // them.
        sheets.emplace(k, std::move(s));
    }
    // Synchronisation modes.
    std::vector<std::string> syncs = inkstave::split(req.synchronise, ",");
    for (auto& s : syncs)
        s = std::string(inkstave::trim(s));
    if (syncs.size() == 1)
        syncs.assign(keys.size(), syncs.front());
    else if (syncs.size() != keys.size())
        throw MergeError("Cannot have " + std::to_string(keys.size()) + " keys and " + std::to_string(syncs.size()) +
                         " synchronisation modes!");
    // The later call of WriteSyncPoints dereferences syncPoints for a mode without testing it
    // again, and relies on this check.
    for (const auto& s : syncs)
        if (!syncPoints(s))
            throw MergeError("Synchronise method '" + s + "' not recognised.");
    // Scores.
    std::vector<MergeScores> scores;
    if (!req.scores) {
        // Integer division: two keys give 1 + 50 = 51, three give 1 + 33 = 34. An empty key list
        // was replaced above, so the divisor is not 0.
        const double def = 1 + 100 / static_cast<int>(keys.size());
        scores.assign(keys.size(), def);
    } else {
        if (req.scores->size() != keys.size())
            throw MergeError("Cannot have " + std::to_string(keys.size()) + " keys and " +
                             std::to_string(req.scores->size()) + " scores!");
        // Taken in key order and not in the map's own order, since scores are later looked up by
        // text position.
        for (const auto& k : keys) {
            auto it = req.scores->find(k);
            if (it == req.scores->end())
                throw MergeError("No score given for " + k);
            scores.emplace_back(static_cast<double>(it->second));
        }
    }
    // Flags.
    unsigned settings = kDefaultMergeFlags;
    const bool scored = req.mode == "scores";
    const bool anyVerse = std::find(syncs.begin(), syncs.end(), "verse") != syncs.end();
    const bool anyChapter = std::find(syncs.begin(), syncs.end(), "chapter") != syncs.end();
    // The texts share one set of flags: "verse" asked for by a single text turns on ChunkOnVerses
    // for the others as well.
    if (scored || anyVerse || anyChapter)
        settings &= ~static_cast<unsigned>(NoSplitNB);
    if (scored || anyVerse)
        settings |= ChunkOnVerses;
    if (scored)
        settings &= ~static_cast<unsigned>(HeadWithChapter);
    if (req.mode != "doc" && req.mode != "simple" && !scored)
        throw MergeError("Merge mode '" + req.mode + "' not recognised.");
    if (req.mode == "doc" && keys.size() != 2)
        throw MergeError("The doc merge needs two texts, not " + std::to_string(keys.size()));
    // Scores from merge configuration files.
    if (scored) {
        for (std::size_t t = 0; t < keys.size(); ++t) {
            const std::string name = mergeConfigName(syncs[t]);
            // "chapter" has exactly seven characters and so gives an empty variety, as shorter
            // names do; a longer mode keeps what follows its seventh character.
            const std::string variety = syncs[t].size() > 7 ? syncs[t].substr(7) : std::string();
            const std::string cfgname = fs::absolute(req.infiles[t]).parent_path().filename().string();
            std::optional<fs::path> found;
            bool withColumn = false;
            for (const auto& place : configPlaces(req.infiles[t], req.infiles[0], keys[t] == "L", syncs[t])) {
                std::error_code ec;
                if (fs::is_regular_file(place.dir / name, ec)) {
                    found = place.dir / name;
                    withColumn = place.withColumn;
                    break;
                }
            }
            if (found) {
                QS_LOG(mergeLog(), logging::DEBUG) << "Merge scores of " << keys[t] << " from " << found->string();
                scores[t] = ReadSyncPoints(*found, withColumn ? std::optional<std::string>(keys[t]) : std::nullopt,
                                           variety, cfgname, settings);
            } else {
                // With no file found the text keeps its score, and the mode's defaults are written
                // into the primary text's shared directory if that exists, else beside the primary
                // text. configPlaces lists both, so a later run, or a later text that wants the
                // same name, can find the file.
                const fs::path primIn = fs::absolute(req.infiles[0]).parent_path();
                const fs::path primCfg =
                    primIn.parent_path().parent_path().parent_path() / "shared" / "quireset" / primIn.filename();
                std::error_code ec;
                const fs::path dir = fs::is_directory(primCfg, ec) ? primCfg : primIn;
                QS_LOG(mergeLog(), logging::INFO) << "Writing the default " << name << " into " << dir.string();
                WriteSyncPoints(dir / name, variety, cfgname, *syncPoints(syncs[t]), syncs[t], settings);
            }
        }
    }
    // Collect each text.
    std::vector<std::unique_ptr<Usfm>> docs;
    // Declared after docs and therefore destroyed before them: each collector is built on the root
    // of one of those documents.
    std::vector<std::unique_ptr<Collector>> colls;
    for (std::size_t t = 0; t < keys.size(); ++t) {
        const std::string text = readFileBytes(req.infiles[t]);
        auto doc = Usfm::fromText(text, sheetsGrammar(&sheets.at(keys[t])));
        if (!doc)
            throw MergeError("Could not read " + req.infiles[t].string());
        colls.push_back(std::make_unique<Collector>(doc->getroot(), settings, keys[t] == "L", req.fsecondary,
                                                    &sheets.at(keys[t]), keys[t], scores[t], syncs[t], req.protect));
        // Moving the unique_ptr leaves the document itself where it is, so the root handed to the
        // collector stays valid.
        docs.push_back(std::move(doc));
    }
    std::vector<Collector*> texts;
    for (auto& c : colls)
        texts.push_back(c.get());
    Alignment al;
    if (req.mode == "doc")
        al = alignChunks(*texts[0], *texts[1], settings);
    else if (req.mode == "simple")
        al = alignSimple(texts, settings);
    else
        al = alignScores(texts, settings);

    // Output.
    std::string out;
    std::vector<std::string> debugTexts(keys.size());
    // g[t] holds the chunks of text t in this group. Scored mode runs them together in one column;
    // the other modes write the first one alone.
    for (const auto& g : al.groups) {
        for (std::size_t t = 0; t < keys.size(); ++t) {
            if (scored) {
                if (g[t].empty())
                    continue;
                out += "\\polyglotcolumn " + keys[t] + "\n";
                for (const Chunk* c : g[t]) {
                    const std::string s = c->astext();
                    // The debug copy is taken before dropColsync and before the change rules, so
                    // it can differ from the output.
                    if (req.debug)
                        debugTexts[t] += s;
                    out += dropColsync(s);
                }
            } else {
                // A text with nothing here gets no column block, but the group is still closed by
                // its "\polyglotendcols".
                if (g[t].empty() || g[t].front()->elements.empty())
                    continue;
                const Chunk* c = g[t].front();
                const std::string s = c->astext();
                if (req.debug)
                    debugTexts[t] += s;
                out += "\\polyglotcolumn " + keys[t] + "\n" + s;
                if (!isHeadType(c->type))
                    out += "\\p\n";
            }
        }
        out += scored ? "\n\\polyglotendcols\n" : "\\polyglotendcols\n";
    }
    if (req.changes && !req.changes->empty())
        out = runChanges(*req.changes, req.book, std::move(out));
    if (req.outfile)
        writeFileAtomic(*req.outfile, out);
    if (req.debug)
        for (std::size_t t = 0; t < keys.size(); ++t) {
            // The key is appended to the full name, as in "x.usfm-L"; without an outfile the copy
            // goes into the current directory as "mergerewrite-L".
            const fs::path f =
                req.outfile ? fs::path(req.outfile->string() + "-" + keys[t]) : fs::path("mergerewrite-" + keys[t]);
            writeFileAtomic(f, debugTexts[t]);
        }
    return out;
}

} // namespace qs
