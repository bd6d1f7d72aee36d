// The view's picture and front-matter services: the picture copyright data
// and the media a picture may appear in, the picture-name pattern, the
// configuration's picture list (harvest, load, save) and its checks, and the
// configuration's front matter (copied from a template or the project's FRT
// book, generated peripherals spliced in).
#include "core/view.h"

#include "core/detail/viewshared.h"
#include "core/projectsettings.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/piclist.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

namespace {

// A JSON file read as UTF-8 with undecodable bytes dropped; the parse error
// is thrown.
nlohmann::json readJsonFile(const fs::path& file)
{
    std::string text = inkstave::readTextFile(file);
    std::string clean;
    clean.reserve(text.size());
    // Undecodable bytes are ignored.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence: 0xC3 shifted right by 5 is 6, so two
        // bytes; 0xE2 shifted by 4 is 14, so three. Zero marks a byte that cannot start a
        // character. The cast to unsigned above matters, as a negative char would not shift to
        // these values.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= text.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        // A good sequence is taken whole, a bad one loses just its first byte. In C3 41 the C3 is
        // dropped and the 41, the letter A, is kept.
        if (ok) {
            clean.append(text, i, n);
            i += n;
        } else
            ++i;
    }
    return nlohmann::json::parse(clean);
}

// (line, column) of a byte offset of a text.
std::pair<int, int> lineCol(const std::string& text, std::size_t offset)
{
    int line = 1, col = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else
            ++col;
    }
    return {line, col};
}

// Group 1 is the title up to a bar, group 2 the quoted id after it: \periph Title Page|id="title"
// gives Title Page and title. Without the id part group 2 is unmatched. The title may keep blanks
// at its end, so periphId trims it.
const inkstave::Regex& periphLine()
{
    static const inkstave::Regex re(R"x(\\periph ([^|]+)\s*(?:\|.*?id\s*=\s*"([^"]+?)")?)x");
    return re;
}

} // namespace

// Titles have to be in lower case here: periphId lowers a title before it compares, so an entry
// with a capital letter would not be found.
const std::vector<std::pair<std::string, std::string>>& frontPeriphIds()
{
    static const std::vector<std::pair<std::string, std::string>> t = {
        {"title page", "title"},
        {"half title page", "halftitle"},
        {"promotional page", "promo"},
        {"imprimatur", "imprimatur"},
        {"publication data", "pubdata"},
        {"foreword", "foreword"},
        {"preface", "preface"},
        {"table of contents", "contents"},
        {"alphabetical contents", "alphacontents"},
        {"table of abbreviations", "abbreviations"},
        {"bible introduction", "intbible"},
        {"old testament introduction", "intot"},
        {"pentateuch introduction", "intpent"},
        {"history introduction", "inthistory"},
        {"poetry introduction", "intpoetry"},
        {"prophecy introduction", "intprophesy"},
        {"deuterocanon introduction", "intdc"},
        {"new testament introduction", "intnt"},
        {"gospels introduction", "intgospels"},
        {"epistles introduction", "intepistles"},
        {"letters introduction", "intletters"},
        {"chronology", "chron"},
        {"weights and measures", "measures"},
        {"map index", "maps"},
        {"lxx quotes in nt", "lxxquotes"},
        {"cover", "cover"},
        {"spine", "spine"},
    };
    return t;
}

fs::path ViewModel::sharedSettingsDir() const
{
    const Project* p = currentProject();
    return p ? p->path / p->shareddir : fs::path();
}

// Reads the program's data first and lays the project's file over it, one top-level key at a time:
// a key the project brings replaces that whole entry. The result is kept until a forced read or a
// new project, and the returned reference is good for as long.
const nlohmann::json& ViewModel::readCopyrights(bool forced)
{
    if (copyrightInfo && !forced)
        return *copyrightInfo;
    auto data = std::make_unique<nlohmann::json>(nlohmann::json::object());
    const fs::path own = dataDir() / "picCopyrights.json";
    try {
        *data = readJsonFile(own);
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::ERROR) << "Picture copyright data " << own.string() << ": " << e.what();
    }
    // The file may hold valid JSON of another kind, such as an array; the lookups by key here, in
    // getPicRe and in picMedia need an object.
    if (!data->is_object())
        *data = nlohmann::json::object();
    const fs::path prjfile = sharedSettingsDir() / "picCopyrights.json";
    std::error_code ec;
    // Without a project prjfile would be a bare file name, looked up in the working directory,
    // hence the first test.
    if (!sharedSettingsDir().empty() && fs::is_regular_file(prjfile, ec)) {
        try {
            const nlohmann::json extra = readJsonFile(prjfile);
            if (extra.is_object())
                for (const auto& [k, v] : extra.items())
                    (*data)[k] = v;
        } catch (const nlohmann::json::parse_error& e) {
            std::string text;
            try {
                text = inkstave::readTextFile(prjfile);
            } catch (const std::exception& re) {
                // The parse error is reported below, without its line.
                QS_LOG(logging::getLogger("quireset"), logging::WARNING)
                    << "Cannot read " << prjfile.string() << ": " << re.what();
            }
            // The parser counts bytes from 1 and lineCol from 0, so byte 5 becomes offset 4; a
            // count of 0 stays 0, as subtracting from it would wrap around.
            const auto [line, col] = lineCol(text, e.byte > 0 ? e.byte - 1 : 0);
            doError(_("Json parsing error in ") + prjfile.string(),
                    std::string(e.what()) + " at line " + std::to_string(line) + " col " + std::to_string(col));
        } catch (const std::exception& e) {
            doError(_("Json parsing error in ") + prjfile.string(), e.what());
        }
    }
    // Stored even after an error, so a broken file is told once and not again at the next request.
    copyrightInfo = std::move(data);
    return *copyrightInfo;
}

std::string ViewModel::getPicRe()
{
    const nlohmann::json& data = readCopyrights();
    std::vector<std::string> codes;
    if (auto it = data.find("copyrights"); it != data.end() && it->is_object())
        for (const auto& [k, v] : it->items())
            codes.push_back(k);
    // Longer codes come first, since alternation tries its branches from left to right and a code
    // may begin with a shorter one.
    std::sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    // The codes come from data files a project may bring: each is literal
    // text in the pattern.
    std::vector<std::string> escaped;
    for (const auto& c : codes)
        escaped.push_back(inkstave::Regex::escape(c));
    return "_?(" + inkstave::join(escaped, "|") + R"()(\d+)([^.]*))";
}

std::pair<std::string, std::string> ViewModel::picMedia(const std::string& fname, const std::optional<std::string>& loc)
{
    const nlohmann::json& data = readCopyrights();
    std::optional<std::string> letters = loc;
    // One letter outside p, a and w discards the whole request, not just that letter. An empty
    // request passes and ends as an empty default.
    if (letters && letters->find_first_not_of("paw") != std::string::npos)
        letters.reset();
    std::string dflt = "paw", limit = "paw";
    try {
        const inkstave::Regex re(getPicRe(), inkstave::Regex::IgnoreCase);
        if (auto m = re.match(fname)) {
            // The pattern ignores case but the lookup below does not, so the code is lowered first
            // and the data's keys have to be in lower case.
            const std::string code = inkstave::asciiLower(std::string(m->group(1)));
            const auto it = data.find("copyrights");
            if (it != data.end() && it->is_object() && it->contains(code)) {
                const auto& media = (*it)[code].value("media", nlohmann::json::object());
                if (media.is_object()) {
                    dflt = media.value("default", dflt);
                    limit = media.value("limit", limit);
                }
            }
        }
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::WARNING) << "Picture media of " << fname << ": " << e.what();
    }
    if (letters) {
        // Keeps the requested order and drops repeats and letters beyond the limit. With a limit
        // of pw, the request wpaw becomes wp: the a is not allowed and the second w is already
        // there.
        std::string d;
        for (char c : *letters)
            if (limit.find(c) != std::string::npos && d.find(c) == std::string::npos)
                d += c;
        dflt = d;
    }
    return {dflt, limit};
}

std::vector<std::string> ViewModel::getExtOrder() const
{
    // The list may be split by blanks or by the signs below, in upper or lower case: PDF > png,jpg
    // becomes pdf, png, jpg. If it names anything, it replaces the built-in orders completely.
    std::string order = inkstave::asciiLower(getText("t_imageTypeOrder"));
    for (char& c : order)
        if (c == ',' || c == ';' || c == '/' || c == '>' || c == '<')
            c = ' ';
    std::vector<std::string> res = inkstave::splitWs(order);
    if (!res.empty())
        return res;
    if (strToBool(get("c_useLowResPics")))
        return {"jpg", "jpeg", "png", "tif", "tiff", "bmp", "pdf"};
    return {"pdf", "bmp", "tiff", "tif", "png", "jpeg", "jpg"};
}

// False for books in the serial list, which is searched as plain text: with FRT BAK GLO, GLO gives
// false and MAT true. Both places that merge a diglot view's pictures pass this as the test for a
// book.
bool ViewModel::mergeCaptions(const std::string& bk) const
{
    const std::string serial = getText("s_diglotSerialBooks", "FRT BAK GLO");
    return serial.find(bk) == std::string::npos;
}

// Harvests the given books, or the view's whole book list when bks is absent, first for this view
// and then for each diglot view, whose pictures are merged in under its code. updatePicList comes
// last, when the list is complete.
void ViewModel::generatePicList(const std::optional<std::vector<std::string>>& bks)
{
    if (!picinfos)
        picinfos = std::make_unique<Piclist>(this, !diglotViews.empty());
    const auto allbooks = getAllBooks();
    std::vector<std::string> books;
    if (bks)
        books = *bks;
    else
        for (const auto& [bk, path] : allbooks)
            books.push_back(bk);
    const int cols = strToBool(get("c_doublecolumn")) ? 2 : 1;
    const bool random = strToBool(get("c_randomPicPosn"));
    const bool sync = strToBool(get("c_protectPicList"));
    picinfos->read_books(books, allbooks, random, cols, sync);
    for (auto& [code, v] : diglotViews) {
        if (!v)
            continue;
        if (!v->picinfos)
            v->picinfos = std::make_unique<Piclist>(v.get());
        v->picinfos->read_books(books, v->getAllBooks(), random, cols, sync);
        picinfos->merge(*v->picinfos, code, [this](const std::string& bk) { return mergeCaptions(bk); });
    }
    updatePicList(books);
}

bool ViewModel::savePics(bool, bool force)
{
    if (!force && configLocked())
        return false;
    bool wrote = false;
    const fs::path cfgdir = configPath();
    // A list that was not loaded is left alone, so it cannot replace the saved file.
    if (picinfos && picinfos->loaded && !cfgdir.empty()) {
        const std::string base = prjid() + "-" + cfgid();
        // A file that already holds these pictures is not written again.
        picinfos->save(cfgdir / (base + ".piclist"));
        if (!diglotViews.empty())
            picinfos->save(cfgdir / (base + "-diglot.piclist"));
        wrote = true;
    }
    // writeCfg stands before the or, so it runs even when wrote is already true.
    if (picChecksView && !sharedSettingsDir().empty())
        wrote = picChecksView->writeCfg(sharedSettingsDir(), configId()) || wrote;
    return wrote;
}

// Loads the configuration's own list from its files. If load_files answers no, the lists of the
// diglot views are loaded and merged; without diglot views, mustLoad asks for a list to be
// generated.
void ViewModel::loadPics(bool mustLoad, bool, bool force)
{
    if (loadingConfig)
        return;
    if (!picChecksView) {
        picChecksView = std::make_unique<PicChecks>(this);
        picChecksView->init(sharedSettingsDir().empty() ? std::nullopt : std::optional<fs::path>(sharedSettingsDir()));
    }
    // A list made for another project or configuration is replaced. This comes before the
    // illustrations test, so old pictures go even when illustrations are turned off.
    const bool stale = picinfos && (picinfos->prj() != prjid() || picinfos->config() != cfgid());
    if (!picinfos || stale)
        picinfos = std::make_unique<Piclist>(this, !diglotViews.empty());
    else if (force)
        picinfos->clear(this);
    if (!strToBool(get("c_includeillustrations")))
        return;
    // What the lists' readers leave out (a line that is no picture, a value
    // that does not fit its field) is told once, as one error.
    std::vector<std::string> leftOut;
    const PicLog note = [&leftOut](PicLogLevel level, const std::string& msg) {
        QS_LOG(viewLogger(), logging::DEBUG) << msg;
        if (level == PicLogLevel::Warning)
            leftOut.push_back(msg);
    };
    // Reports from its destructor, so each way out from here on, the early return after the own
    // list included, gives at most one message. It is declared after leftOut, which must still
    // exist when it runs.
    struct Told {
        ViewModel& v;
        std::vector<std::string>& lines;
        ~Told()
        {
            if (!lines.empty())
                v.doError(_("Some lines or values of the picture list were left out"), inkstave::join(lines, "\n"));
        }
    } told{*this, leftOut};
    auto loadList = [&](Piclist& list) {
        // Takes the log away when the load ends, by an exception too: note refers to the local
        // leftOut, so no list may keep it after this call.
        struct Logged {
            Piclist& l;
            ~Logged() { l.log = {}; }
        } logged{list};
        list.log = note;
        return list.load_files();
    };
    if (loadList(*picinfos))
        return;
    if (!diglotViews.empty()) {
        for (auto& [code, v] : diglotViews) {
            if (!v)
                continue;
            if (!v->picinfos)
                v->picinfos = std::make_unique<Piclist>(v.get());
            loadList(*v->picinfos);
            picinfos->merge(*v->picinfos, code, [this](const std::string& bk) { return mergeCaptions(bk); });
        }
    } else if (mustLoad)
        onGeneratePicListClicked();
}

// Replaces the configuration's front matter with a template or, for versanto, the project's own
// FRT book. The answer is false without a configuration, for an unknown frtype, and when the
// source is missing or the copy fails. Generated peripherals are put in by updateFrontMatter.
Value ViewModel::generateFrontMatter(const std::string& frtype, bool)
{
    const fs::path target = configFRT();
    if (configPath().empty())
        return Value(false);
    fs::path source;
    if (frtype == "basic")
        source = dataDir() / "FRTtemplateBasic.txt";
    else if (frtype == "advanced")
        source = dataDir() / "FRTtemplateAdvanced.txt";
    else if (frtype == "versanto") {
        const auto fn = getBookFilename("FRT");
        const ProjectInfo* p = project();
        if (!fn || !p)
            return Value(false);
        source = p->path / *fn;
    } else
        return Value(false);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return Value(false);
    try {
        // The source is read completely before the write begins, so a failed read leaves the old
        // target as it was.
        inkstave::writeFileAtomic(target, inkstave::readTextFile(source));
    } catch (const std::exception& e) {
        doError(_("The front matter could not be written: ") + target.string(), e.what());
        return Value(false);
    }
    return Value(true);
}

namespace {

// The id of a peripheral line, or nullopt when the line is none.
std::optional<std::string> periphId(const std::string& line)
{
    // An id written on the line wins; otherwise the lowered title is looked up, and a title the
    // table lacks serves as its own id. \periph Title Page gives title, \periph My Notes gives my
    // notes.
    const std::string t(inkstave::trim(line));
    if (!inkstave::startsWith(t, "\\periph"))
        return std::nullopt;
    const auto m = periphLine().search(t);
    if (!m)
        return std::nullopt;
    if (m->matched(2))
        return std::string(m->group(2));
    const std::string title = inkstave::asciiLower(std::string(inkstave::trim(m->group(1))));
    for (const auto& [t2, id] : frontPeriphIds())
        if (t2 == title)
            return id;
    return title;
}

} // namespace

// Puts the texts of periphs into the front matter, where a section runs from its \periph line to
// the next one. A section that has a new text is replaced if force is set or forcedNames holds its
// id, otherwise kept. Texts whose id the file lacks are appended, so a missing file is made from
// them alone.
void ViewModel::updateFrontMatter(const std::optional<fs::path>& path, bool force,
                                  const std::vector<std::string>& forcedNames)
{
    const fs::path file = path.value_or(configFRT());
    std::vector<std::string> out;
    std::set<std::string> used;
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        bool skipping = false;
        std::vector<std::string> lines = inkstave::split(inkstave::readTextFile(file), "\n");
        if (!lines.empty() && lines.back().empty())
            lines.pop_back(); // the line break that ends the last line
        for (const auto& raw : lines) {
            const std::string line(inkstave::trim(raw));
            if (auto id = periphId(line)) {
                // Noted even when the section stays as it is, or the loop at the end would append
                // a second one.
                used.insert(*id);
                const bool wanted =
                    force || std::find(forcedNames.begin(), forcedNames.end(), *id) != forcedNames.end();
                if (wanted && periphs.count(*id)) {
                    // The old \periph line is dropped with its section, so the new text has to
                    // bring its own.
                    out.push_back(std::string(inkstave::trim(periphs[*id])));
                    skipping = true;
                    continue;
                }
                skipping = false;
            }
            if (!skipping)
                out.push_back(line);
        }
    }
    for (const auto& [id, text] : periphs)
        if (!used.count(id))
            out.push_back(std::string(inkstave::trim(text)));
    // The texts are used up here: a second call without new ones leaves the sections as they are.
    periphs.clear();
    inkstave::writeFileAtomic(file, inkstave::join(out, "\n"));
}

// names holds ids as periphId gives them, not titles. Without a file the answer is false.
bool ViewModel::isPeriphInFrontMatter(const std::optional<fs::path>& path, const std::vector<std::string>& names) const
{
    const fs::path file = path.value_or(configFRT());
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return false;
    for (const auto& raw : inkstave::split(inkstave::readTextFile(file), "\n"))
        if (auto id = periphId(raw); id && std::find(names.begin(), names.end(), *id) != names.end())
            return true;
    return false;
}

} // namespace qs
