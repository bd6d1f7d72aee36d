// Picture sources (finding the image file of every picture in the project's
// figure folders and the per-user image sets), the job's copies of them, and
// merging the lists of a diglot's texts.
#include "services/pictures/piclist.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "inkstave/regex.h"
#include "inkstave/text.h"

namespace fs = std::filesystem;
using inkstave::Regex;

namespace qs {

namespace {

// The position in a list becomes the rank of the extension, and the lower rank wins: jpg has rank
// 0 in kLowRes and 3 in kHighRes. kLowRes also serves as the set of extensions that an image order
// may name; both lists hold the same seven.
const std::vector<std::string> kLowRes = {"jpg", "jpeg", "png", "tif", "tiff", "bmp", "pdf"};
const std::vector<std::string> kHighRes = {"tif", "tiff", "png", "jpg", "jpeg", "bmp", "pdf"};
// Larger than any rank build_searchlist can hand out, so a held path with an unranked extension
// loses to a file with a ranked one.
constexpr int kNoRank = 10000;

// A folder's identity on disk, so that a folder reached twice (through a
// link, or by names that differ only in case) is visited once.
using DirId = std::pair<dev_t, ino_t>;

// stat follows links, so a link and the folder it points to give the same pair. Anything that is
// missing or is no folder gives nullopt, and callers skip it.
std::optional<DirId> dirId(const fs::path& p)
{
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return DirId{st.st_dev, st.st_ino};
}

// The regular files directly inside dir (links followed), by name.
std::vector<fs::path> filesIn(const fs::path& dir, std::vector<fs::path>* subdirs = nullptr)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // With ec the constructor does not throw: for a folder that cannot be opened the loop does not
    // run and the result is empty.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code, so one entry with an unreadable status is passed over
        // without ending the listing, which stops on ec.
        std::error_code sec;
        const auto st = it->status(sec); // follows links
        if (sec)
            continue;
        if (fs::is_directory(st)) {
            if (subdirs)
                subdirs->push_back(it->path());
        } else if (fs::is_regular_file(st))
            files.push_back(it->path());
    }
    // A directory iterator gives entries in no fixed order. Sorting makes the choice between
    // equally good files the same on every run.
    std::sort(files.begin(), files.end());
    if (subdirs)
        std::sort(subdirs->begin(), subdirs->end());
    return files;
}

// Walks a folder tree top-down, following links to folders, calling fn for
// every folder with the files directly inside it. A folder already in seen
// is not entered again, so link cycles end.
void walkTree(const fs::path& top, std::set<DirId>& seen,
              const std::function<void(const fs::path&, const std::vector<fs::path>&)>& fn)
{
    std::vector<fs::path> stack{top};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        const auto id = dirId(dir);
        // The folder is marked before it is read, and seen belongs to the caller, so passing the
        // same set for several trees also keeps them from visiting a shared folder twice.
        if (!id || !seen.insert(*id).second)
            continue;
        std::vector<fs::path> subdirs;
        const auto files = filesIn(dir, &subdirs);
        fn(dir, files);
        // Pushed in reverse because the stack hands back the last one first: with subfolders a and
        // b, b goes in before a, so a and everything below it is visited before b.
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
            stack.push_back(*it);
    }
}

std::string lowerExt(const std::string& name)
{
    // Only the part after the last dot counts: "map.v2.TIF" gives "tif". A name without a dot
    // comes back whole, in lower case.
    const auto dot = name.rfind('.');
    return inkstave::asciiLower(dot == std::string::npos ? name : name.substr(dot + 1));
}

std::string bookOf(const Picture& p)
{
    // The first three characters only, so a suffix that merge put after the book code is ignored.
    // A shorter anchor is returned as it is, since substr from 0 cannot go out of range.
    return p.str("anchor").substr(0, 3);
}

} // namespace

// Rebuilds the folders to search and the extension ranks together. The folder order matters: the
// figure folder comes first, then the project's folders, then the image sets, and getFigureSources
// meets candidates in that order when it has to settle ties.
void Piclist::build_searchlist(const std::optional<fs::path>& figFolder, bool exclusive, const std::string& imgorder,
                               bool lowres)
{
    srchlist_.clear();
    // Shared by all the candidates below, so on a disk that ignores case "local/figures" and
    // "local/Figures" are listed once. The figure folder is not entered here; getFigureSources
    // checks identities again when it searches.
    std::set<DirId> seen;
    if (figFolder && !figFolder->empty())
        srchlist_.push_back(*figFolder);
    if (!basedir_.empty()) {
#ifdef _WIN32
        const char* const candidates[] = {"local/figures", "figures"};
#else
        const char* const candidates[] = {"local/figures", "local/Figures", "Local/figures", "Local/Figures",
                                          "figures",       "Figures",       "figures",       "Figures"};
#endif
        for (const char* c : candidates) {
            const fs::path p = basedir_ / c;
            std::error_code ec;
            // A folder that is absent, empty or unreadable is left out; is_empty reports its
            // failure through ec, which is why ec is tested last.
            if (!fs::is_directory(p, ec) || fs::is_empty(p, ec) || ec)
                continue;
            // An exclusive search lists just the folder itself. Otherwise every folder of the tree
            // that directly holds a file is listed; one with only subfolders is not, though its
            // subfolders may be.
            if (exclusive) {
                const auto id = dirId(p);
                if (id && seen.insert(*id).second)
                    srchlist_.push_back(p);
            } else
                walkTree(p, seen, [&](const fs::path& dir, const std::vector<fs::path>& files) {
                    if (!files.empty())
                        srchlist_.push_back(dir);
                });
        }
    }
    std::error_code ec;
    if (!imagesetsDir.empty() && fs::is_directory(imagesetsDir, ec))
        srchlist_.push_back(imagesetsDir);

    extensions_.clear();
    static const Regex seps("[\\s,;/><]+");
    // Words that are no known extension are dropped. The current map size is the next rank, and
    // emplace ignores a repeated word, so ranks have no gaps: "PNG, jpg png" gives png 0 and jpg
    // 1.
    for (const auto& w : seps.split(inkstave::asciiLower(imgorder)))
        if (!w.empty() && std::find(kLowRes.begin(), kLowRes.end(), w) != kLowRes.end())
            extensions_.emplace(w, static_cast<int>(extensions_.size()));
    // The default order applies only if imgorder named nothing usable. An order of just "png"
    // therefore limits the search to png files, because other extensions get no rank.
    if (extensions_.empty()) {
        const auto& order = lowres ? kLowRes : kHighRes;
        for (std::size_t i = 0; i < order.size(); ++i)
            extensions_.emplace(order[i], static_cast<int>(i));
    }
}

// Groups the wanted pictures by file name key, walks the search folders once, and offers each file
// to the pictures of its group. The result holds every picture that was searched for, including
// those for which no file turned up.
std::vector<Picture*> Piclist::getFigureSources(const SourceSearch& opts)
{
    // Folders and ranks are built only while the list is empty; after that the held ones are used,
    // whatever folder or image order this call's options name.
    if (srchlist_.empty())
        build_searchlist(opts.figFolder, opts.exclusive, opts.imgorder, opts.lowres);
    // The same function is applied to a picture's src and to each file name, so the two meet on
    // equal keys. Without a filter the names must agree exactly, extension included.
    auto keyOf = [&](std::string_view name) { return opts.filt ? opts.filt(name) : std::string(name); };

    std::unordered_map<std::string, std::vector<Picture*>> groups;
    std::vector<Picture*> searched;
    for (Picture* p : opts.data ? *opts.data : get_pics()) {
        const std::string& src = p->str("src");
        if (src.empty() || (opts.keys && !opts.keys->count(bookOf(*p))))
            continue;
        // Several pictures may share one src, so a key leads to a list and a file is offered to
        // each of them.
        groups[keyOf(src)].push_back(p);
        searched.push_back(p);
    }
    auto rankOf = [&](const std::string& ext) {
        auto it = extensions_.find(ext);
        return it == extensions_.end() ? kNoRank : it->second;
    };
    // Decides whether file replaces the path the picture holds: first by extension rank, then,
    // among equal ranks, by size.
    auto consider = [&](Picture& p, const fs::path& file, int rank) {
        // A picture that already has both a path and a copy name is settled for as long as the
        // mode stays the same. A change of mode drops the copy name and opens the choice again,
        // starting from the old path.
        if (p.has("destfile") && p.has(opts.key)) {
            if (opts.mode == lastMode_)
                return;
            p.erase("destfile");
        }
        if (!p.has(opts.key)) {
            p.set(opts.key, file.string());
            return;
        }
        // The held path is ranked anew with the current extensions, since it may come from an
        // earlier search with another order.
        const fs::path old = p.str(opts.key);
        const int oldRank = rankOf(lowerExt(old.filename().string()));
        if (rank < oldRank) {
            p.set(opts.key, file.string());
            return;
        }
        // Meeting the held file again is no contest, which happens when a search is repeated with
        // paths still set.
        if (rank > oldRank || old == file)
            return;
        std::error_code e1, e2;
        const auto oldSize = fs::file_size(old, e1);
        const auto newSize = fs::file_size(file, e2);
        // A new file whose size cannot be read never displaces the old one, while an old file that
        // cannot be read, such as one since deleted, gives way to the new.
        if (e2)
            return;
        // With two jpg files of 200 and 900 kilobytes, a low resolution search ends with the 200
        // and any other search with the 900, whichever is met first. At equal sizes the low
        // resolution search takes the later file and the other keeps the earlier.
        if (e1 || (opts.lowres ? newSize <= oldSize : newSize > oldSize))
            p.set(opts.key, file.string());
    };
    auto visit = [&](const fs::path&, const std::vector<fs::path>& files) {
        for (const auto& f : files) {
            const std::string name = f.filename().string();
            auto g = groups.find(keyOf(name));
            if (g == groups.end())
                continue;
            const int rank = rankOf(lowerExt(name));
            if (rank == kNoRank)
                continue;
            for (Picture* p : g->second)
                consider(*p, f, rank);
        }
    };

    // With no picture to find, the disk is not touched at all.
    if (!groups.empty()) {
        // The search list can hold a folder as well as its subfolders. One set for the whole
        // search means that the walk from the parent covers them and their own entries then do
        // nothing.
        std::set<DirId> seen;
        for (const auto& folder : srchlist_) {
            const auto id = dirId(folder);
            if (!id)
                continue;
            if (opts.exclusive) {
                if (seen.insert(*id).second)
                    visit(folder, filesIn(folder));
            } else
                walkTree(folder, seen, visit);
        }
    }
    // Set only after the search, because consider compares the new mode with that of the search
    // before; set earlier, the two would always agree.
    lastMode_ = opts.mode;
    return searched;
}

void Picture::set_destination(const DestFn& fn, const std::optional<std::set<std::string>>& keys, bool cropme,
                              const PicLog& log)
{
    // A copy name made under the same crop setting is kept; a different setting makes a new one.
    if (has("destfile") && isTrue(" crop") == cropme)
        return;
    if (keys && !keys->count(bookOf(*this)))
        return;
    const std::string key = newBase(str("src"));
    if (key.empty() && log) {
        std::string desc;
        for (const auto& [k, v] : fields_)
            desc += (desc.empty() ? "" : ", ") + k + "=" + v;
        log(PicLogLevel::Warning, "src missing: {" + desc + "}");
    }
    const std::string srcpath = str("srcpath");
    if (srcpath.empty())
        return;
    const std::string ext = fs::path(srcpath).extension().string();
    // The copy's name takes its extension from the file found, not from src, in lower case: key
    // "x" and a source ending in ".TIF" propose "x.tif". The callback, if given, may answer with
    // another name.
    const std::string proposed = key + inkstave::asciiLower(ext);
    std::string dest = fn ? fn(*this, srcpath, proposed) : proposed;
    if (dest.empty()) {
        // Not copied: the picture stays without a copy (missing) and is
        // tried again by the next job.
        erase("destfile");
        return;
    }
    set("destfile", std::move(dest));
    set(" crop", cropme ? "true" : "false");
    // A picture whose media text is given but has no 'p' in it is disabled; an empty media text
    // leaves the picture as it is.
    const std::string& media = str("media");
    if (!media.empty() && media.find('p') == std::string::npos)
        set("disabled", "true");
}

void Picture::clear_src_paths()
{
    // The path and the copy name must go together: with destfile left behind, set_destination
    // would return early and keep the old name for a newly found source.
    erase("srcpath");
    erase("destpath");
    erase("destfile");
}

void Piclist::set_destinations(const Picture::DestFn& fn, const std::optional<std::set<std::string>>& keys, bool cropme)
{
    // Without a log of its own the list sends the messages to note. The lambda holds this, which
    // is fine because it lives only for this call.
    const PicLog l = log ? log : PicLog([this](PicLogLevel lv, const std::string& m) { note(lv, m); });
    for (const auto& p : order_)
        p->set_destination(fn, keys, cropme, l);
}

void Piclist::clear_destinations()
{
    // The source paths stay, so set_destinations can name the copies again without a new search.
    for (const auto& p : order_)
        p->erase("destfile");
}

void Piclist::clearSrcPaths()
{
    build_searchlist();
    for (const auto& p : order_)
        p->clear_src_paths();
}

// ---------------------------------------------------------------- diglots

void Piclist::merge(const Piclist& pics, const std::string& suffix, const BookPredicate& mergeCaptions, bool bkanchors)
{
    // The key leaves out whatever stands between the third character and the space: "GEN 1.5" and
    // "GENR 1.5" both give "GEN 1.5". With bkanchors the book alone counts, here "GEN".
    auto matchKey = [bkanchors](const Picture& p) {
        const std::string& a = p.str("anchor");
        std::string k = a.substr(0, 3);
        if (!bkanchors) {
            const auto sp = a.find(' ');
            k += " " + (sp == std::string::npos ? std::string() : a.substr(sp + 1));
        }
        return k;
    };
    // Filled before the loop, so copies inserted while merging are not themselves taken as matches
    // for later pictures.
    std::unordered_map<std::string, std::vector<Picture*>> filed;
    for (const auto& p : order_)
        filed[matchKey(*p)].push_back(p.get());

    std::set<std::string> added;
    for (const Picture* v : pics.get_pics()) {
        Picture* match = nullptr;
        auto it = filed.find(matchKey(*v));
        if (it != filed.end()) {
            const std::string vkey = newBase(v->str("src"));
            const std::string& vref = v->str("srcref");
            for (Picture* s : it->second) {
                const std::string& sref = s->str("srcref");
                // The image must be the same, while an empty srcref on either side agrees with any
                // other. The first match in list order is taken.
                if (newBase(s->str("src")) == vkey && (vref.empty() || sref.empty() || vref == sref)) {
                    match = s;
                    break;
                }
            }
        }
        // A match is used only if the predicate is given and accepts the book. Otherwise the
        // picture goes in as a separate copy, matched or not.
        if (match && mergeCaptions && mergeCaptions(bookOf(*match))) {
            // Empty texts are not carried over, so they cannot blank a suffixed caption that is
            // already there.
            if (!v->str("caption").empty())
                match->set("caption" + suffix, v->str("caption"));
            if (!v->str("ref").empty())
                match->set("ref" + suffix, v->str("ref"));
            continue;
        }
        Picture c = v->copy();
        const std::string& a = c.str("anchor");
        // With suffix "R", "GEN 1.5" becomes "GENR 1.5". The new text is complete before set runs,
        // so a is not read after its field changes, and min keeps substr from throwing on an
        // anchor of fewer than three characters.
        c.set("anchor", a.substr(0, 3) + suffix + a.substr(std::min<std::size_t>(3, a.size())));
        added.insert(insert(std::move(c))->key());
    }
    // Clears suffixed pictures left from an earlier merge and spares the ones just added. With an
    // empty suffix the test would fit every plain three-letter book, hence the guard.
    if (!suffix.empty())
        removeIf([&](const Picture& p) {
            const std::string& a = p.str("anchor");
            const std::string book = a.substr(0, a.find(' '));
            return book.size() == 3 + suffix.size() && book.compare(3, std::string::npos, suffix) == 0 &&
                   !added.count(p.key());
        });
    rmdups();
}

void Piclist::unmerge(const std::string& suffix)
{
    // An empty suffix would compare equal in every anchor longer than three characters and so
    // remove those pictures.
    if (suffix.empty())
        return;
    for (const auto& p : order_)
        p->erase("caption" + suffix);
    removeIf([&](const Picture& p) {
        const std::string& a = p.str("anchor");
        return a.size() > 3 && a.compare(3, suffix.size(), suffix) == 0;
    });
}

// The reverse of merge for one suffix: it takes both the pictures with a suffixed book and the
// plain pictures that carry suffixed texts, and returns them as an ordinary list. This list is not
// changed.
Piclist Piclist::extract(const std::string& suffix) const
{
    Piclist res(model_, false);
    res.imagesetsDir = imagesetsDir;
    res.log = log;
    if (suffix.empty())
        return res;
    static const Regex textField("(?:caption|ref)[A-Z]");
    for (const auto& p : order_) {
        const std::string& a = p->str("anchor");
        const std::string book = a.substr(0, a.find(' '));
        std::optional<Picture> c;
        if (book.size() == 3 + suffix.size() && book.compare(3, std::string::npos, suffix) == 0) {
            c = p->copy();
            // Cuts the suffix out again: "GENR 1.5" becomes "GEN 1.5".
            c->set("anchor", a.substr(0, 3) + a.substr(book.size()));
        } else if (book.size() == 3 && (p->has("caption" + suffix) || p->has("ref" + suffix))) {
            c = p->copy();
            c->set("caption", p->str("caption" + suffix));
            // Without a suffixed ref the copy must lose its own, which belongs to the first text.
            if (auto r = p->get("ref" + suffix))
                c->set("ref", *r);
            else
                c->erase("ref");
        } else
            continue;
        // The names are collected first because erasing a field while looping over the fields
        // would upset the loop.
        std::vector<std::string> drop;
        for (const auto& [name, v] : c->fields())
            if (textField.fullmatch(name))
                drop.push_back(name);
        for (const auto& name : drop)
            c->erase(name);
        res.insert(std::move(*c));
    }
    return res;
}

void Piclist::merge_fields(const Piclist& other, const std::set<std::string>& fields, bool extend, bool removeOld)
{
    std::unordered_map<std::string, std::vector<Picture*>> byAnchor;
    for (const auto& p : order_)
        byAnchor[p->str("anchor")].push_back(p.get());
    std::set<std::string> matched;
    for (const Picture* v : other.get_pics()) {
        Picture* best = nullptr;
        auto it = byAnchor.find(v->str("anchor"));
        if (it != byAnchor.end()) {
            Picture* first = nullptr;
            for (Picture* s : it->second) {
                // Each picture here is paired at most once, so two pictures of the other list at
                // one anchor go to two different ones.
                if (matched.count(s->key()))
                    continue;
                if (!first)
                    first = s;
                // An equal src and srcref beats position, and the last such picture wins. Failing
                // that, the first one still free at the anchor is used.
                if (s->str("src") == v->str("src") && s->str("srcref") == v->str("srcref"))
                    best = s;
            }
            if (!best)
                best = first;
        }
        if (best) {
            matched.insert(best->key());
            for (const auto& f : fields)
                if (auto val = v->get(f))
                    best->set(f, *val);
            // A field missing in the other list normally leaves the value here alone. For these
            // three, if they were asked for, absence is itself the value and is copied by erasing.
            for (const char* f : {"scale", "mirror", "x-xetex"})
                if (fields.count(f) && !v->has(f))
                    best->erase(f);
        } else if (extend) {
            // A copy taken in is kept even with removeOld.
            matched.insert(add_picture(v->copy())->key());
        }
    }
    if (removeOld)
        removeIf([&](const Picture& p) { return !matched.count(p.key()); });
}

} // namespace qs
