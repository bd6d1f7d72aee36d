/*
 * Cuts a book's element tree into typed, labelled chunks for the aligners and writes chunks back
 * as USFM. The Collector's constructor works out a score per type, then collect walks the tree in
 * order, makeChunk picks each type from the marker, the stylesheet and the chunk before, and
 * reorder joins and retypes neighbours. The walk's state (current chunk, chapter, verse, mode)
 * lives in the Collector. Chunks hold bare pointers to elements, so the tree must outlive them.
 */
#include "typeset/merge/chunks.h"

#include "inkstave/grammar.h"
#include "inkstave/text.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/xmlutils.h"
#include "services/book/stylemarkup.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace qs {

namespace {

// The accessors use the enum's value as the index into kTypes or into lists built from it, so the
// rows must stand in the enum's order; a row out of place would give one type another's class.
struct TypeRow {
    ChunkType type;
    const char* name;
    const char* cls;
    int order;
    int chapter, normal, verse; // -1: no entry
    const char* desc;
};

// The chunk types: class, canonical order, multipliers of the "chapter",
// "normal" and "verse" tables, description.
const TypeRow kTypes[kChunkTypes] = {
    {ChunkType::DEFSCORE, "DEFSCORE", "", 9, -1, -1, -1, ""},
    {ChunkType::CHAPTER, "CHAPTER", "CHAPTER", 0, 1, 1, 1, "A normal chapter number"},
    {ChunkType::HEADING, "HEADING", "HEADING", 7, 0, 1, 1, "A heading (e.g. s1)"},
    {ChunkType::HEADER, "HEADER", "HEADER", 0, -1, -1, -1, "Book info markers (e.g. h, toc1)"},
    {ChunkType::TITLE, "TITLE", "TITLE", 0, -1, -1, -1, "A title (e.g. mt1)"},
    {ChunkType::INTRO, "INTRO", "INTRO", 9, -1, -1, -1, "An introduction paragraph (e.g. ip)"},
    {ChunkType::BODY, "BODY", "BODY", 7, -1, -1, -1, "A generic paragraph (normally turned into something else)"},
    {ChunkType::ID, "ID", "ID", 0, -1, -1, -1, "(!)The \\id line"},
    {ChunkType::TABLE, "TABLE", "TABLE", 9, -1, -1, -1, "A table"},
    {ChunkType::VERSE, "VERSE", "VERSE", 6, 0, 0, 1, "A verse chunk, inside a paragraph"},
    {ChunkType::PARVERSE, "PARVERSE", "VERSE", 5, -1, -1, -1, "A verse chunk, first thing after starting a paragraph"},
    {ChunkType::MIDVERSEPAR, "MIDVERSEPAR", "BODY", 7, 0, 1, 0, "A paragraph which is mid-paragraph"},
    {ChunkType::PREVERSEPAR, "PREVERSEPAR", "BODY", 3, 0, 1, 1, "A paragrpah where the next content is a verse number"},
    {ChunkType::NOVERSEPAR, "NOVERSEPAR", "BODY", 9, 0, 1, 0,
     "A paragraph which is not in verse-text, e.g inside a side-bar, or book/chapter introduction"},
    {ChunkType::NPARA, "NPARA", "BODY", 9, -1, -1, -1, "(!)A block of nested paragraphs"},
    {ChunkType::NB, "NB", "BODY", 9, -1, -1, -1, "A nobreak mark - often protected against breaking"},
    {ChunkType::NBCHAPTER, "NBCHAPTER", "CHAPTER", 0, 1, -1, 1,
     "A chapter that is followed by an NB - not normally a good sync point"},
    {ChunkType::CHAPTERPAR, "CHAPTERPAR", "BODY", 4, 0, 0, 0,
     "A PREVERSEPAR that is following a chapter - not normally a good sync point!"},
    {ChunkType::CHAPTERHEAD, "CHAPTERHEAD", "CHAPTER", 1, 0, 1, 1,
     "A Heading that is (was) following a chapter (and sometimes also the chapter number)"},
    {ChunkType::PREVERSEHEAD, "PREVERSEHEAD", "HEADING", 2, 0, 1, 1, "A Heading that is just before PREVERSEPAR"},
    {ChunkType::USERSYNC, "USERSYNC", "BODY", 7, 1, 1, 1, "A preprocessing-inserted / manual sync point."},
    {ChunkType::PARUSERSYNC, "PARUSERSYNC", "BODY", 7, 1, 1, 1,
     "A preprocessing-inserted / manual sync point, just after starting a paragraph."},
};

const TypeRow& row(ChunkType t)
{
    return kTypes[static_cast<int>(t)];
}

const std::map<std::string, ChunkType>& markerModes()
{
    static const std::map<std::string, ChunkType> m = [] {
        std::map<std::string, ChunkType> r;
        for (const char* k : {"id", "ide", "h", "h1", "h2", "h3", "toc1", "toc2", "toc3", "toca1", "toca2", "toca3",
                              "zthumbtab", "rem", "sts", "usfm"})
            r[k] = ChunkType::HEADER;
        r["v"] = ChunkType::VERSE;
        r["c"] = ChunkType::CHAPTER;
        r["cl"] = ChunkType::CHAPTERHEAD;
        r["nb"] = ChunkType::NB;
        return r;
    }();
    return m;
}

const std::map<std::string, ChunkType>& textTypes()
{
    static const std::map<std::string, ChunkType> m = {{"ChapterNumber", ChunkType::CHAPTER},
                                                       {"Section", ChunkType::HEADING},
                                                       {"Title", ChunkType::TITLE},
                                                       {"Other", ChunkType::INTRO},
                                                       {"VerseText", ChunkType::BODY}};
    return m;
}

// Paragraphs that go on with the chunk before them: collect opens no chunk for them unless none is
// open yet or they carry the sync property.
const std::set<std::string>& nestedParas()
{
    static const std::set<std::string> s = {"io2", "io3", "io4", "toc2", "toc3", "ili2", "cp"};
    return s;
}

// Digits and "-" of a number; a bridge gives its first number; 0 when unreadable.
int readNumber(std::string_view s)
{
    std::string d;
    for (char c : s)
        if ((c >= '0' && c <= '9') || c == '-')
            d += c;
    const auto dash = d.find('-');
    if (dash != std::string::npos)
        d = d.substr(0, dash);
    // Nine digits at most keep stoi within int. "12a-13" is read as "12-13" and gives 12; "-5" has
    // nothing before its dash and gives 0.
    if (d.empty() || d.size() > 9)
        return 0;
    return std::stoi(d);
}

bool isPara(const ParentElement& e)
{
    return e.tag == "para" || e.tag == "book";
}

bool isBlank(const std::optional<std::string>& s)
{
    return !s || inkstave::trim(*s).empty();
}

// A poetry line's paragraph: q, q1 to q4, qm (with its levels), qc, qr.
bool isPoetryLine(const ParentElement& e)
{
    const std::string* st = e.style();
    if (!st || st->empty() || (*st)[0] != 'q')
        return false;
    // "qm2" loses its m and leaves "2", plain "q" leaves nothing and passes, while "qa" keeps its
    // letter and fails.
    std::string_view rest(*st);
    rest.remove_prefix(1);
    if (rest == "c" || rest == "r")
        return true;
    if (!rest.empty() && rest[0] == 'm')
        rest.remove_prefix(1);
    return std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '1' && ch <= '4'; });
}

} // namespace

const std::vector<std::pair<MergeF, std::string>>& mergeFlagNames()
{
    static const std::vector<std::pair<MergeF, std::string>> v = {
        {ChunkOnVerses, "ChunkOnVerses"},     {NoSplitNB, "NoSplitNB"},
        {HeadWithText, "HeadWithText"},       {SwapChapterHead, "SwapChapterHead"},
        {HeadWithChapter, "HeadWithChapter"}, {CLwithChapter, "CLwithChapter"}};
    return v;
}

const std::string& chunkTypeName(ChunkType t)
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& r : kTypes)
            n.emplace_back(r.name);
        return n;
    }();
    return names[static_cast<int>(t)];
}

std::optional<ChunkType> chunkTypeFromName(std::string_view name)
{
    for (const auto& r : kTypes)
        if (inkstave::asciiLower(name) == inkstave::asciiLower(r.name))
            return r.type;
    return std::nullopt;
}

// Coarser than the type: PREVERSEPAR and MIDVERSEPAR are both BODY. Keys are built from the class,
// so two texts can match though their paragraphs open differently.
const std::string& chunkClass(ChunkType t)
{
    static const std::vector<std::string> cls = [] {
        std::vector<std::string> n;
        for (const auto& r : kTypes)
            n.emplace_back(r.cls);
        return n;
    }();
    return cls[static_cast<int>(t)];
}

int chunkOrder(ChunkType t)
{
    return row(t).order;
}

const std::string& chunkDesc(ChunkType t)
{
    static const std::vector<std::string> d = [] {
        std::vector<std::string> n;
        for (const auto& r : kTypes)
            n.emplace_back(r.desc);
        return n;
    }();
    return d[static_cast<int>(t)];
}

const std::vector<std::string>& syncModes()
{
    static const std::vector<std::string> m = {"chapter", "normal", "verse", "custom"};
    return m;
}

const std::map<ChunkType, double>* syncPoints(std::string_view mode)
{
    static const std::map<std::string, std::map<ChunkType, double>, std::less<>> tables = [] {
        std::map<std::string, std::map<ChunkType, double>, std::less<>> t;
        // Makes "custom" a known mode with an empty table, so that the default score reaches no
        // type through multipliers.
        t["custom"];
        for (const auto& r : kTypes) {
            if (r.chapter >= 0)
                t["chapter"][r.type] = r.chapter;
            if (r.normal >= 0)
                t["normal"][r.type] = r.normal;
            if (r.verse >= 0)
                t["verse"][r.type] = r.verse;
        }
        return t;
    }();
    auto it = tables.find(mode);
    return it == tables.end() ? nullptr : &it->second;
}

std::string Position::str() const
{
    std::ostringstream s;
    s << "(" << chapter << ", " << verse << ", " << order << ", '" << syncp << "', " << pnum << ", '" << typeName
      << "')";
    return s.str();
}

// ---------------------------------------------------------------- Chunk

Chunk::Chunk(ChunkType t, int c, int v, int p, std::string s)
    : type(t), otype(t), chapter(c), verse(v), pnum(p), syncp(std::move(s))
{
    // label and reorder may change type later without touching this.
    verseText = t == ChunkType::MIDVERSEPAR || t == ChunkType::VERSE || t == ChunkType::PARVERSE;
}

void Chunk::label(int c, int v, int p, const std::string& s)
{
    // The first label stays: a paragraph with verses 3, 4 and 5 gets three calls and keeps verse
    // 3. Later calls can only change the sync address.
    if (labelled) {
        if (!s.empty())
            syncp = s;
        return;
    }
    std::string addr = s;
    // The address "|p3" gives pnum 2, the address "~" and the type MIDVERSEPAR. otype keeps the
    // first type, which reorder still asks for. At most eight digits reach stoi.
    if (s.size() > 2 && s.compare(0, 2, "|p") == 0 &&
        std::all_of(s.begin() + 2, s.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        p = std::stoi(s.substr(2, 8)) - 1;
        addr = "~";
        type = ChunkType::MIDVERSEPAR;
    }
    chapter = c;
    verse = v;
    pnum = p;
    syncp = addr;
    labelled = true;
}

// Built from the present type, so a type changed after score would no longer fit the positions in
// loc.
Position Chunk::position() const
{
    return {chapter, verse, chunkOrder(type),
            syncp,   pnum,  type == ChunkType::VERSE ? std::string("@VERSE") : chunkTypeName(type),
            type};
}

// A body chunk at 3:16 gives "BODY_3_16". pnum and the sync address are left out, so two body
// chunks of one verse have the same key.
std::string Chunk::ident() const
{
    if (elements.empty())
        return "_0_0_0";
    return chunkClass(type) + "_" + std::to_string(chapter) + "_" + std::to_string(verse);
}

// Moves the elements to the end of this chunk, whose type and address stay. The other chunk is
// left empty and marked, but stays in its list; reorder erases such chunks at its end.
void Chunk::absorb(Chunk& other)
{
    // Inserting a vector's own range into itself is not allowed, and the clear below would empty
    // the chunk.
    if (&other == this)
        return;
    elements.insert(elements.end(), other.elements.begin(), other.elements.end());
    other.elements.clear();
    other.joined = true;
}

std::string Chunk::astext() const
{
    std::string out;
    // The element whose tail is still to be written. The tail must come out before the next
    // paragraph's line break, or at the very end.
    ParentElement* pending = nullptr;
    inkstave::UsfmWriteOptions opts;
    opts.grammar = &inkstave::defaultGrammar();
    opts.version = inkstave::Version{3, 1};
    // Paragraph stretches ("\p^95") are kept.
    opts.emitter = [](std::string& o, const std::string& esc) { return std::make_unique<QSXEmitter>(o, esc); };
    QSXEmitter em(out, "");
    for (ParentElement* e : elements) {
        // A paragraph gives only its marker and own text here, because collect puts its children
        // into elements as well; written whole, it would print them twice.
        if (isPara(*e) && e->tag == "para") {
            if (pending && pending->tail)
                em(*pending->tail, true);
            pending = nullptr;
            em("\n");
            if (e->style() && !e->style()->empty())
                em.tag(*e, " ");
            else
                em("\\p ");
            if (e->text)
                em(*e->text, true);
        } else {
            opts.lastel = pending;
            pending = inkstave::usx2usfm(out, *e, opts);
        }
    }
    if (pending && pending->tail)
        em(*pending->tail, true);
    out += '\n';
    return out;
}

// ---------------------------------------------------------------- Collector

Collector::Collector(ParentElement* root, unsigned& settings, bool primary, bool fsec, const Sheets* sheet,
                     std::string key, const std::optional<MergeScores>& sc,
                     const std::optional<std::string>& synchronise, std::map<std::string, double> prot)
    : colkey(std::move(key)), fsecondary(fsec), stylesheet(sheet), protect(std::move(prot)), settings_(settings)
{
    if (!sc)
        throw MergeError("Scores can be integer or ChunkType:Score values, but must be supplied!");
    const std::string mode = synchronise.value_or("normal");
    const auto* table = syncPoints(mode);
    if (!table)
        throw MergeError("Synchronise method '" + mode + "' not recognised.");
    std::map<ChunkType, double> given;
    if (const double* d = std::get_if<double>(&*sc))
        given[ChunkType::DEFSCORE] = *d;
    else
        given = std::get<std::map<ChunkType, double>>(*sc);
    const double def = given.count(ChunkType::DEFSCORE) ? given[ChunkType::DEFSCORE] : 0.0;
    for (int i = 0; i < kChunkTypes; ++i) {
        const auto t = static_cast<ChunkType>(i);
        // A score given for the type itself replaces the default times the multiplier. With a
        // default of 50 in "normal", HEADING (1) gets 50 and VERSE (0) gets 0. NBCHAPTER starts
        // below zero by the protection of "nb": with 20 there and 50 from the "chapter" table it
        // gets 30.
        double s = 0;
        if (t == ChunkType::NBCHAPTER)
            if (auto it = protect.find("nb"); it != protect.end())
                s = -it->second;
        if (auto it = given.find(t); it != given.end())
            s += it->second;
        else if (auto jt = table->find(t); jt != table->end())
            s += def * jt->second;
        scores[i] = s;
    }
    if (root) {
        collect(*root, primary, 0);
        reorder();
    }
}

std::string Collector::styleOf(const ParentElement& e) const
{
    const std::string* s = e.style();
    return s ? *s : std::string();
}

// A missing sheet, marker, record or key gives an empty string, so callers treat them all alike.
std::string Collector::field(const std::string& marker, const char* key) const
{
    if (!stylesheet || marker.empty())
        return {};
    const StyRecord* r = stylesheet->find(marker);
    if (!r)
        return {};
    const std::string* v = r->find(key);
    return v ? *v : std::string();
}

// The property may stand among others and in any case in the stylesheet, but prop must be given in
// lower case.
bool Collector::hasProperty(const ParentElement& e, std::string_view prop) const
{
    const std::string v = field(styleOf(e), "textproperties");
    if (v.empty())
        return false;
    for (const auto& w : inkstave::splitWs(v))
        if (inkstave::asciiLower(w) == prop)
            return true;
    return false;
}

// The fixed markers go before the stylesheet. nullopt means neither knows the marker; callers then
// go on with mode_.
std::optional<ChunkType> Collector::modeOf(const std::string& marker) const
{
    if (auto it = markerModes().find(marker); it != markerModes().end())
        return it->second;
    const std::string tt = field(marker, "texttype");
    if (auto it = textTypes().find(tt); it != textTypes().end())
        return it->second;
    return std::nullopt;
}

// Counts per type from 1. collect clears the counts at each verse, so the second MIDVERSEPAR after
// a verse number gets 2.
int Collector::pnum(ChunkType t)
{
    if (t == ChunkType::DEFSCORE)
        return 0;
    return ++counts_[t];
}

// The first test that fits wins, so their order counts: a verse element with the sync property
// becomes a sync chunk, not a VERSE. Only what passes them all is typed by marker or stylesheet.
Chunk* Collector::makeChunk(ParentElement& e)
{
    const std::string st = styleOf(e);
    ChunkType t;
    if (st == "cl") {
        // Before the first chapter this marker gives a title, right after a chapter it belongs to
        // that chapter, and elsewhere it is an ordinary heading.
        if (chapter_ == 0)
            t = ChunkType::TITLE;
        else if (waschap_)
            t = (settings_ & CLwithChapter) ? ChunkType::CHAPTER : ChunkType::CHAPTERHEAD;
        else
            t = ChunkType::HEADING;
    } else if (e.tag == "book")
        t = ChunkType::ID;
    else if (st == "nb")
        t = ChunkType::NB;
    else if (e.tag == "row")
        t = ChunkType::TABLE;
    else if (hasProperty(e, "diglotsync"))
        t = waspar_ ? ChunkType::PARUSERSYNC : ChunkType::USERSYNC;
    else if (nestedParas().count(st))
        t = ChunkType::NPARA;
    else if (e.tag == "verse")
        t = waspar_ ? ChunkType::PARVERSE : ChunkType::VERSE;
    else {
        t = modeOf(st).value_or(mode_);
        if (t == ChunkType::HEADING && waschap_)
            t = ChunkType::CHAPTERHEAD;
        if (t == ChunkType::BODY) {
            // curr_ is still the chunk before, since the new one is made below. A verse as first
            // or second child gives PREVERSEPAR, content that goes on after verse text gives
            // MIDVERSEPAR, and the rest stays BODY.
            const bool prevVerse = curr_ && curr_->verseText;
            if (e.empty()) {
                if (!isBlank(e.text) && prevVerse)
                    t = ChunkType::MIDVERSEPAR;
            } else {
                const ParentElement& first = e[0];
                if (first.size() > 1 && prevVerse)
                    t = ChunkType::MIDVERSEPAR;
                else if (first.tag == "verse" || (e.size() > 1 && e[1].tag == "verse"))
                    t = ChunkType::PREVERSEPAR;
                else if ((first.text || first.tail) && prevVerse)
                    t = ChunkType::MIDVERSEPAR;
            }
        }
    }
    acc.push_back(std::make_unique<Chunk>(t, chapter_, verse_, pnum(t)));
    curr_ = acc.back().get();
    // For the next call: a verse that comes when a paragraph opened the last chunk is PARVERSE,
    // which reorder can join to that paragraph.
    waspar_ = isPara(e);
    waschap_ = t == ChunkType::CHAPTER || t == ChunkType::CHAPTERHEAD;
    mode_ = t;
    return curr_;
}

void Collector::collect(ParentElement& root, bool primary, int depth)
{
    for (std::size_t i = 0; i < root.size();) {
        ParentElement* e = root.child(i);
        // With fsecondary the primary's figures go, without it the other text's. They are removed
        // from the tree itself, and i stays because the next child moves into the place.
        if (e->tag == "figure" && fsecondary == primary) {
            root.removeAt(i);
            continue;
        }
        ++i;
        const std::string st = styleOf(*e);
        bool newchunk = false;
        const bool para = isPara(*e);
        if (para) {
            const ChunkType nmode = modeOf(e->tag == "book" ? std::string("id") : st).value_or(mode_);
            // A heading, title or header line after one of its kind stays in the open chunk, as
            // does a heading after a chapter head. Two body paragraphs in a row become two chunks.
            const bool sameHead =
                (mode_ == ChunkType::HEADING || mode_ == ChunkType::TITLE || mode_ == ChunkType::HEADER) &&
                nmode == mode_;
            const bool underChapHead =
                mode_ == ChunkType::CHAPTERHEAD && (nmode == ChunkType::CHAPTERHEAD || nmode == ChunkType::HEADING);
            if (!nestedParas().count(st) && !sameHead && !underChapHead)
                newchunk = true;
        }
        std::optional<std::string> sync;
        if (hasProperty(*e, "diglotsync")) {
            newchunk = true;
            sync = e->get("syncaddr");
            // An address ending "v<digits><non-digits>" sets the verse.
            const std::string& a = *sync;
            // In "c3v12b" the b is passed over, 12 is found with a v before it, and verse_ becomes
            // 12. "p12" leaves the verse as it was.
            std::size_t end = a.size();
            while (end > 0 && !(a[end - 1] >= '0' && a[end - 1] <= '9'))
                --end;
            std::size_t start = end;
            while (start > 0 && a[start - 1] >= '0' && a[start - 1] <= '9')
                --start;
            if (start < end && start > 0 && a[start - 1] == 'v')
                verse_ = std::stoi(a.substr(start, std::min<std::size_t>(end - start, 8)));
        }
        const bool isVerse = e->tag == "verse";
        if (isVerse) {
            verse_ = readNumber(e->get("number"));
            counts_.clear();
            if (settings_ & ChunkOnVerses)
                newchunk = true;
            else if (curr_)
                curr_->label(chapter_, verse_, 0, "");
        }
        if (e->tag == "chapter") {
            // Both numbers are set before makeChunk stamps them on the chunk, so a chapter's own
            // chunk has verse 0.
            verse_ = 0;
            chapter_ = readNumber(e->get("number"));
            makeChunk(*e);
        } else if (newchunk || !curr_) {
            Chunk* c = makeChunk(*e);
            if (isVerse && (settings_ & ChunkOnVerses))
                c->label(chapter_, verse_, 0, "");
            else if (sync)
                c->label(chapter_, verse_, c->pnum, *sync);
        }
        // A paragraph's children follow it through the recursion, where a verse may open the next
        // chunk; a paragraph and its later children can thus stand in different chunks. The depth
        // limit bounds the use of the stack.
        curr_->elements.push_back(e);
        if (para && depth < 200)
            collect(*e, primary, depth + 1);
    }
}

// Joined chunks are only marked and keep their place until the last step, so a neighbour may be an
// emptied one. The order of the steps matters: step 4 copies the verse that step 3 gives a
// paragraph, and step 5 needs the headings that step 4 left before chapters.
void Collector::reorder()
{
    using T = ChunkType;
    auto& a = acc;
    const std::size_t n = a.size();
    // 1. Runs of titles and tables; nested paragraphs join the chunk before.
    {
        // The chunk the current run joins; none is npos.
        constexpr std::size_t none = std::size_t(-1);
        // Later chunks of a run go to its first, because the one just before has itself been
        // emptied: with tables at 4, 5 and 6, both 5 and 6 join 4.
        std::size_t runTarget = none;
        T runType = T::DEFSCORE;
        for (std::size_t i = 1; i < n; ++i) {
            Chunk& c = *a[i];
            const T pt = a[i - 1]->type;
            if ((c.type == T::TITLE || c.type == T::TABLE) && pt == c.type) {
                if (runTarget == none || runType != c.type) {
                    runTarget = i - 1;
                    runType = c.type;
                }
                a[runTarget]->absorb(c);
            } else if (c.type == T::NPARA) {
                if (runTarget == none || runType != T::NPARA) {
                    runTarget = i - 1;
                    runType = T::NPARA;
                }
                a[runTarget]->absorb(c);
            } else
                runTarget = none;
        }
    }
    // 2. No-break paragraphs.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (a[i]->type != T::NB || a[i]->joined)
            continue;
        Chunk& prev = *a[i - 1];
        prev.type = T::NBCHAPTER;
        // The no-break paragraph and a verse at its start go into the chunk before, which takes
        // that verse's number. If verse text stands before that, it takes in all of them, so text
        // running on over a chapter number stays one chunk.
        if (settings_ & NoSplitNB) {
            prev.absorb(*a[i]);
            if (a[i + 1]->type == T::PARVERSE) {
                prev.verse = a[i + 1]->verse;
                prev.absorb(*a[i + 1]);
            }
            if (i >= 3) {
                const T t2 = a[i - 2]->type;
                if (t2 == T::VERSE || t2 == T::MIDVERSEPAR || t2 == T::PARVERSE || t2 == T::PREVERSEPAR)
                    a[i - 2]->absorb(prev);
            }
        }
    }
    // 3. A verse at a paragraph's start joins the paragraph; user sync points.
    for (std::size_t i = 1; i < n; ++i) {
        Chunk& c = *a[i];
        if (c.joined)
            continue;
        Chunk& prev = *a[i - 1];
        // The paragraph was made before its verse number was read and has the old one: opened
        // after verse 4, it becomes verse 5 here.
        if (c.type == T::PARVERSE && (prev.type == T::PREVERSEPAR || prev.type == T::NB) && !prev.joined) {
            prev.absorb(c);
            prev.verse = c.verse;
            prev.pnum = c.pnum;
            // CHAPTERPAR has the multiplier 0 in all three tables, so the default score adds
            // nothing at a chapter's first paragraph.
            if (i >= 3 && a[i - 2]->type == T::CHAPTER)
                prev.type = T::CHAPTERPAR;
        }
        // otype is asked because a "|p" address changes type. The paragraph's elements must go in
        // at the front; absorb would put them behind the sync point.
        if (c.otype == T::PARUSERSYNC && !c.joined && !prev.joined) {
            // The paragraph that opened with the sync point moves into it
            // (all of the chunk, so that nothing is lost).
            c.elements.insert(c.elements.begin(), prev.elements.begin(), prev.elements.end());
            prev.elements.clear();
            prev.joined = true;
        }
    }
    // 3b. The lines of one verse's poetry stay one chunk: a poetry line that
    // goes on with the verse before it (no verse of its own at its start)
    // joins the chunk that holds the verse.
    {
        // The last chunk that holds verse text. A heading between sets it back to null, so a
        // poetry line after the heading keeps its own chunk.
        Chunk* holder = nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            Chunk& c = *a[i];
            if (c.joined)
                continue;
            if (holder && (c.type == T::MIDVERSEPAR || c.type == T::BODY) && !c.elements.empty() &&
                isPoetryLine(*c.elements.front()) && holder->chapter == c.chapter && holder->verse == c.verse) {
                holder->absorb(c);
                continue;
            }
            const bool holdsVerse = c.type == T::VERSE || c.type == T::PARVERSE || c.type == T::PREVERSEPAR ||
                                    c.type == T::MIDVERSEPAR || c.type == T::CHAPTERPAR;
            holder = holdsVerse ? &c : nullptr;
        }
    }
    // 4. Headings, by what follows them.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        Chunk& c = *a[i];
        if (c.type != T::HEADING || c.joined)
            continue;
        const Chunk& next = *a[i + 1];
        // A heading is made while the verse before it is still current. Before a paragraph that
        // opens with verse 5 it changes from 4 to 5, so that its key and position go with that
        // paragraph. Before a chapter or plain BODY it stays a heading.
        if (next.type == T::PREVERSEPAR) {
            c.verse = next.verse;
            c.pnum = next.pnum;
            c.type = T::PREVERSEHEAD;
        } else if (next.type == T::CHAPTER || next.type == T::BODY) {
        } else
            c.type = T::INTRO;
    }
    // 5. Chapter heads.
    for (std::size_t i = 1; i < n; ++i) {
        Chunk& c = *a[i];
        Chunk& prev = *a[i - 1];
        if (c.joined || prev.joined)
            continue;
        // A heading just before a chapter becomes its chapter head. With SwapChapterHead it stays
        // in front as its own chunk; otherwise it moves into the chapter's chunk, behind the
        // number.
        if (c.type == T::CHAPTER && prev.type == T::HEADING) {
            if (settings_ & SwapChapterHead)
                prev.type = T::CHAPTERHEAD;
            else {
                prev.type = T::CHAPTERHEAD;
                c.absorb(prev);
            }
        } else if (c.type == T::CHAPTERHEAD && prev.type == T::CHAPTER) {
            // The swap puts the head before the number. With neither setting the two stay separate
            // chunks.
            if (settings_ & SwapChapterHead)
                std::swap(a[i], a[i - 1]);
            else if (settings_ & HeadWithChapter)
                prev.absorb(c);
        }
    }
    // 6. Joined chunks go.
    std::erase_if(a, [](const std::unique_ptr<Chunk>& c) { return c->joined; });
}

// Key i belongs to acc[i]. The aligners use places in this list as indexes into acc, so acc must
// not change in between.
std::vector<std::string> Collector::keys() const
{
    std::vector<std::string> k;
    k.reserve(acc.size());
    for (const auto& c : acc)
        k.push_back(c->ident());
    return k;
}

// Adds to what earlier texts put into results, and fills loc for getofs. If two chunks of this
// text share a position, both scores count and loc keeps the later index.
std::map<Position, double>& Collector::score(std::map<Position, double>& results)
{
    for (std::size_t i = 0; i < acc.size(); ++i) {
        const Chunk& c = *acc[i];
        double s = scores[static_cast<int>(c.type)];
        // The first element's style can lower the score: 50 for the type less 30 of protection
        // adds 20, and with another text's 50 that makes 70.
        if (!c.elements.empty()) {
            const std::string* st = c.elements.front()->style();
            if (st)
                if (auto it = protect.find(*st); it != protect.end())
                    s -= it->second;
        }
        const Position p = c.position();
        loc[p] = i;
        results[p] += s;
    }
    return results;
}

std::size_t Collector::getofs(const Position& pos, bool incremental)
{
    // For a position this text lacks, the search gives the first chunk that does not come before
    // it, or acc.size() if all do. Starting at lastloc fits only positions asked for in rising
    // order.
    if (auto it = loc.find(pos); it != loc.end())
        return it->second;
    std::size_t i = incremental ? lastloc : 0;
    while (i < acc.size() && acc[i]->position() < pos)
        ++i;
    lastloc = i;
    return i;
}

} // namespace qs
