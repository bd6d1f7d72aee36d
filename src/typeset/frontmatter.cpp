// The job's front-matter book, its introductions book and its picture
// credits.
#include "typeset/detail/jobsources.h"
#include "typeset/detail/texshared.h"
#include "typeset/isbnbarcode.h"
#include "typeset/texmodel.h"
#include "typeset/xrefs.h"

#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/book/changes.h"
#include "services/book/refenv.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
using inkstave::Regex;

namespace qs {

namespace {

// Every failure becomes nullopt: an empty path, anything that isn't a regular file, and an
// exception while reading. Callers therefore need only one test and can't tell these cases apart.
std::optional<std::string> readIfExists(const fs::path& p)
{
    // The error_code overload keeps is_regular_file from throwing, since this check stands outside
    // the try block.
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec))
        return std::nullopt;
    try {
        return inkstave::readTextFile(p);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The lines of a text; the line break that ends the last line makes no
// line of its own.
std::vector<std::string> linesOf(std::string_view text)
{
    std::vector<std::string> lines = inkstave::split(text, "\n");
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The title is trimmed and lower-cased before it is compared with the names in frontPeriphIds(). A
// title not found there serves as its own id in that normalised form, so " My Page " gives "my
// page".
std::string periphIdOf(const std::string& title)
{
    const std::string t = unicodeLower(inkstave::trim(title));
    for (const auto& [name, id] : frontPeriphIds())
        if (name == t)
            return id;
    return t;
}

// Prefers the "periph" pass and falls back to "default". The pointer refers into the caller's map,
// so it holds only as long as that entry does; null means there are no changes to run.
const ChangeList* periphPass(const ChangesByPass& changes)
{
    if (auto it = changes.find("periph"); it != changes.end())
        return &it->second;
    if (auto it = changes.find("default"); it != changes.end())
        return &it->second;
    return nullptr;
}

} // namespace

// Returns the text of division k. The first call reads FRT and then INT into frontperiphs, and
// later calls answer from that map as long as it isn't empty. Where both books have the same id,
// the INT division replaces the FRT one.
std::string TexModel::_doperiph(const std::string& k)
{
    auto* vm = dynamic_cast<ViewModel*>(&view_);
    if (frontperiphs.empty() && vm) {
        // Group 1 is the title up to a bar, group 2 a quoted id and group 3 a bare word after the
        // bar. The line \periph Title Page|id="title" gives "Title Page" and "title"; with neither
        // id form, the id is worked out from the title.
        static const Regex periph(R"(\\periph\s*([^|]*)(?:\|\s*(?:id\s*=\s*"([^"]+)|(\S+)))?)");
        const ChangeList* pass = periphPass(changes);
        for (const char* bk : {"FRT", "INT"}) {
            const auto fn = vm->getBookFilename(bk);
            const auto text = fn ? readIfExists(setup_.prjdir / *fn) : std::nullopt;
            if (!text)
                continue;
            std::optional<std::string> id;
            std::string cur;
            // Closes the open division, if there is one, and leaves none open. Lines met before
            // the next \periph heading then belong to nothing and are dropped.
            auto store = [&] {
                if (id)
                    frontperiphs[*id] = cur;
                id.reset();
                cur.clear();
            };
            for (std::string line : linesOf(*text)) {
                // The changes run before the line is tested for \periph, so a change may create,
                // alter or remove a division heading.
                if (pass)
                    line = runChanges(*pass, bk, line);
                if (inkstave::startsWith(line, "\\periph")) {
                    store();
                    const auto m = periph.match(line);
                    id = m && m->matched(2)   ? std::string(m->group(2))
                         : m && m->matched(3) ? std::string(m->group(3))
                                              : periphIdOf(m ? std::string(m->group(1)) : std::string());
                    // The heading is kept as the division's first line, so a caller that inserts
                    // the text gets the \periph marker with it.
                    cur = std::string(inkstave::rtrim(line)) + "\n";
                } else if (line.find("\\periph") != std::string::npos)
                    store();
                else if (id)
                    cur += std::string(inkstave::rtrim(line)) + "\n";
            }
            // The last division of a book has no following \periph to close it, and without this
            // call it would be lost.
            store();
        }
    }
    if (auto it = frontperiphs.find(k); it != frontperiphs.end())
        return it->second;
    // An unknown division leaves a \rem line naming it in the book. There is no backslash before
    // zgetperiph here, so the text can't be matched as a new request.
    return "\\rem zgetperiph|" + k + "\\*";
}

// Turns the front-matter template into the book at outfname, line by line, and splits the cover's
// divisions off into a file of their own. The steps for a line depend on their order: changes,
// dropping of \rem lines, barcodes, the cover test, and only then inserted divisions, blanks and
// pictures.
void TexModel::createFrontMatter(const fs::path& outfname)
{
    map_["project/frontfile"] = Value(outfname.filename().string());
    auto* vm = dynamic_cast<ViewModel*>(&view_);
    const auto templ = vm ? readIfExists(vm->configFRT()) : std::nullopt;
    if (!templ) {
        // Without a template nothing is written, and the name set above is emptied again so that
        // the job doesn't refer to a front file.
        map_["project/frontfile"] = Value("");
        return;
    }
    const std::string fmt = text("snippets/pdfoutput");
    // These output formats make the \zccimg pictures below use the files whose names end in _cmyk.
    const bool cmyk = fmt == "CMYK" || fmt == "PDF/X-1A" || fmt == "PDF/A-1";
    static const Regex rem(R"(^\s*\\rem\s)", Regex::IgnoreCase);
    static const Regex getperiph(R"(\\zgetperiph\s*\|([^\\\s]+)\s*\\\*)");
    static const Regex blank(R"(\\zbl\s*\|(\d+)\\\*)");
    static const Regex ccimg(R"(\\zccimg\s*(.*?)(?:\|(.*?))?\\\*)");
    static const Regex figsrc(R"((\\fig .*?src=")([^"]+)(".*?\\fig\*))");
    const ChangeList* pass = periphPass(changes);
    static const Regex periphLine(R"(^\s*\\periph\b)");
    // Accepts both |id="coverfront" and the short |coverfront. The word boundary keeps a longer
    // word such as "coverfronts" from counting as a cover division.
    static const Regex coverId(R"(\|\s*(?:id\s*=\s*"|)cover(?:front|spine|back|whole)\b)");
    const std::string images = (setup_.datadir / "images").generic_string();
    std::vector<std::string> out, cover;
    bool inCover = false;
    // Starts afresh on each run, so the list describes only the latest front matter.
    frontMatterProblems.clear();
    std::map<std::string, std::string> vars;
    if (setup_.vars)
        for (const auto& [name, value] : setup_.vars())
            vars[name] = value;
    const auto varValue = [&](const std::string& name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
    // The same variable may stand on several template lines, so a message already in the list
    // isn't added again.
    const auto notIsbn = [&](const std::string& name, const std::string& value, const std::string& why) {
        const std::string p = _("No barcode is printed for the variable ") + name + " = \"" + value +
                              "\": " + _("not an ISBN") + " (" + why + ")";
        if (std::find(frontMatterProblems.begin(), frontMatterProblems.end(), p) == frontMatterProblems.end())
            frontMatterProblems.push_back(p);
    };
    for (std::string line : linesOf(*templ)) {
        if (pass)
            line = runChanges(*pass, "FRT", line);
        // This test comes before _doperiph is called, so the \rem lines which that method returns
        // for unknown divisions do reach the output.
        if (rem.search(line))
            continue;
        line = expandIsbnBarcodes(line, varValue, notIsbn);
        // The cover's divisions are set on the cover, not in the book.
        if (periphLine.search(line))
            inCover = coverId.search(line).has_value();
        // inCover changes only at a \periph line, so everything up to the next heading goes with
        // the cover. These lines skip the substitutions below, and a \zgetperiph, \zbl or \zccimg
        // in them stays as it is.
        if (inCover) {
            cover.push_back(std::string(inkstave::rtrim(line)));
            continue;
        }
        // From here on, line may hold a whole division of many lines, and the substitutions that
        // follow run over the inserted text too.
        line = getperiph.sub([&](const inkstave::Match& m) { return _doperiph(std::string(m.group(1))); }, line);
        line = blank.sub(
            [](const inkstave::Match& m) {
                // Taking at most four digits keeps std::stoi from overflowing, and the count is
                // then capped at 200. So 3 gives three \b lines, 12345 is cut to 1234 and gives
                // 200, and 0 gives an empty string.
                const int n = std::min(std::stoi(std::string(m.group(1)).substr(0, 4)), 200);
                std::string r;
                for (int i = 0; i < n; ++i)
                    r += (i ? "\n" : "") + std::string("\\b");
                return r;
            },
            line);
        line = ccimg.sub(
            [&](const inkstave::Match& m) {
                // With CMYK output, \zccimg x|size="col"\* becomes a \fig whose src is x_cmyk.jpg
                // in the images directory, followed by copy="None" and size="col".
                // generateImageCopyrightText passes over pictures whose credit is None.
                const std::string attrs = m.matched(2) ? " " + std::string(m.group(2)) : "";
                return "\\fig |src=\"" + images + "/" + std::string(inkstave::trim(m.group(1))) +
                       (cmyk ? "_cmyk" : "") + ".jpg\" copy=\"None\"" + attrs + "\\fig*";
            },
            line);
        line = figsrc.sub(
            [](const inkstave::Match& m) {
                // A backslash would start a marker in the USFM, so paths written with backslashes
                // get forward slashes. Only the src value is touched; groups 1 and 3 put the rest
                // of the \fig back unchanged.
                std::string p(m.group(2));
                std::replace(p.begin(), p.end(), '\\', '/');
                return std::string(m.group(1)) + p + std::string(m.group(3));
            },
            line);
        out.push_back(std::string(inkstave::rtrim(line)));
    }
    inkstave::writeFileAtomic(outfname, texdetail::usfmForMacros(inkstave::join(out, "\n"), "FRT"));
    // The cover file stands beside the front file and takes its stem: front.sfm leads to
    // front_cover.sfm.
    const fs::path coverf = outfname.parent_path() / (outfname.stem().string() + "_cover.sfm");
    // A cover file left by an earlier run is deleted when the template no longer has cover
    // divisions. The error_code overload lets the job go on if there is nothing to delete.
    if (cover.empty()) {
        std::error_code ec;
        fs::remove(coverf, ec);
        map_["project/coverfile"] = Value("");
    } else {
        inkstave::writeFileAtomic(coverf, texdetail::usfmForMacros(inkstave::join(cover, "\n") + "\n", "FRT"));
        map_["project/coverfile"] = Value(coverf.filename().string());
    }
}

// Writes the introductions book to outfname and stores the \qsxfile command for it in
// project/intfile. nullopt means that the view isn't a ViewModel or that INT has no file name.
std::optional<fs::path> TexModel::addInt(const fs::path& outfname)
{
    auto* vm = dynamic_cast<ViewModel*>(&view_);
    const auto fn = vm ? vm->getBookFilename("INT") : std::nullopt;
    if (!fn)
        return std::nullopt;
    if (auto text = readIfExists(setup_.prjdir / *fn)) {
        map_["project/intfile"] = Value("\\qsxfile{" + outfname.filename().string() + "}");
        std::string dat = *text;
        // Here the changes run over the whole book at once, not line by line as in _doperiph, so
        // one change may span lines. The local changes come second and see the result of the first
        // pass.
        if (const ChangeList* pass = periphPass(changes))
            dat = runChanges(*pass, "INT", dat);
        dat = runChanges(lastLocalChanges(), "INT", dat);
        // Matches only headings with no bar before the line break, so a heading that already has
        // an id keeps it.
        static const Regex noid(R"((\\periph\s*([^\n|]+))\n)");
        dat = noid.sub(
            [](const inkstave::Match& m) {
                const std::string title = unicodeLower(inkstave::trim(m.group(2)));
                for (const auto& [name, id] : frontPeriphIds())
                    if (name == title)
                        return std::string(m.group(1)) + "|id=\"" + id + "\"\n";
                // A title that isn't in frontPeriphIds() goes back unchanged, without an id.
                return std::string(m.group(0));
            },
            dat);
        inkstave::writeFileAtomic(outfname, texdetail::usfmForMacros(dat, "INT"));
    }
    return outfname;
}

// Finds which languages' picture credits the text asks for and records the paragraph marker used
// for each in imageCopyrightLangs. generateImageCopyrightText reads that map, so this has to run
// before it.
void TexModel::analyzeImageCopyrights()
{
    auto* vm = dynamic_cast<ViewModel*>(&view_);
    std::string txt;
    // The template is read only when the setting exists and is empty; otherwise the colophon alone
    // is searched.
    if (text("project/iffrontmatter").empty() && has("project/iffrontmatter")) {
        const auto frt = vm ? readIfExists(vm->configFRT()) : std::nullopt;
        if (!frt)
            return;
        txt = *frt;
    }
    txt += text("project/colophontext");
    // The text \pc \zimagecopyrightsFR records the marker "pc" for "fr", and without a suffix the
    // language is "en". If a language turns up more than once, the last marker found is kept.
    static const Regex re(R"((?i)\\(\S+).*?\\zimagecopyrights([A-Z]{2,3})?)");
    re.forEach(txt, [&](const inkstave::Match& m) {
        const std::string lang = m.matched(2) ? inkstave::asciiLower(m.group(2)) : "en";
        imageCopyrightLangs[lang] = std::string(m.group(1));
        return true;
    });
}

namespace {

// A language's entry of a map keyed by language, "en" as the fallback.
const nlohmann::json* byLang(const nlohmann::json& obj, const std::string& lang)
{
    // The result points into obj and must not outlive it. It is null for a non-object, and when
    // neither lang nor "en" has an entry.
    if (!obj.is_object())
        return nullptr;
    if (auto it = obj.find(lang); it != obj.end())
        return &*it;
    if (auto it = obj.find("en"); it != obj.end())
        return &*it;
    return nullptr;
}

// Null or a non-object gives an empty map and non-string values are left out, so the result of
// byLang can be passed in untested.
std::map<std::string, std::string> stringMap(const nlohmann::json* j)
{
    std::map<std::string, std::string> m;
    if (j && j->is_object())
        for (const auto& [k, v] : j->items())
            if (v.is_string())
                m[k] = v.get<std::string>();
    return m;
}

std::string str(const nlohmann::json* j)
{
    return j && j->is_string() ? j->get<std::string>() : std::string();
}

// Each underscore becomes a no-break space. That character takes more than one byte in UTF-8, so
// the result is built from strings and not by replacing single chars.
std::string nbsp(std::string s)
{
    std::string r;
    for (char c : s)
        r += c == '_' ? std::string("\u00A0") : std::string(1, c);
    return r;
}

} // namespace

// Groups the pictures on the job's pages by series code or credit, then writes one
// \zimagecopyrights macro for each language with its credit lines. Without a .picpages file, only
// the cross-reference credit can produce a macro; if nothing is produced, the result is empty.
std::string TexModel::generateImageCopyrightText()
{
    auto* vm = dynamic_cast<ViewModel*>(&view_);
    if (!vm)
        return {};
    const nlohmann::json& data = vm->readCopyrights();
    // Stands in for any section that the data lacks, so later lookups need no null test. The
    // references below may bind to it, so it has to live as long as they do.
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& copyrights = data.contains("copyrights") ? data["copyrights"] : empty;
    const nlohmann::json& templates = data.contains("templates") ? data["templates"] : empty;
    const nlohmann::json& plurals = data.contains("plurals") ? data["plurals"] : empty;
    std::set<std::string> rtl;
    if (data.contains("rtl") && data["rtl"].is_array())
        for (const auto& l : data["rtl"])
            if (l.is_string())
                rtl.insert(l.get<std::string>());
    std::map<std::string, std::string> aliases = stringMap(data.contains("aliases") ? &data["aliases"] : nullptr);
    const auto& codes = seriesCodes();
    auto isCode = [&](const std::string& c) { return std::find(codes.begin(), codes.end(), c) != codes.end(); };

    const fs::path picpages = setup_.printdir / (text("jobname") + ".picpages");
    const auto pagesText = readIfExists(picpages);
    std::vector<std::string> exceptPgs;
    std::string mostArt;
    // The page lists live on the view model and outlast this call, so those of an earlier run are
    // removed first.
    vm->artpgs.clear();
    if (pagesText) {
        // Takes page, bare file name and credit: \figonpage{12}{1}{pics/ab123.jpg}{}{XY}{} gives
        // "12", "ab123" and "XY".
        static const Regex line(
            R"(\\figonpage\{(\d+)\}\{\d+\}\{(?:.*?/)?([^/{}]+?)\.[^.{}]+\}\{.*?\}\{(.*?)\}\{.*?\})");
        Regex picre;
        try {
            picre = Regex(vm->getPicRe(), Regex::IgnoreCase);
        } catch (const std::exception& e) {
            // A picture-name pattern that doesn't compile is only logged. picre then stays
            // invalid, no codes are read from names, and the pictures are grouped by their credits
            // alone.
            QS_LOG(logging::getLogger("texmodel"), logging::WARNING) << "Picture names: " << e.what();
        }
        line.forEach(*pagesText, [&](const inkstave::Match& m) {
            const std::string page(m.group(1)), name(m.group(2)), credit(m.group(3));
            if (credit == "None")
                return true;
            std::string code;
            if (picre.valid())
                if (auto pm = picre.match(name))
                    code = inkstave::asciiLower(pm->group(1));
            if (aliases.count(code))
                code = aliases[code];
            std::string key = code;
            // A known series code is the key itself. Otherwise the key is the credit and the
            // pictures are filed under the empty code. With no credit either, the picture goes
            // under "zz" and its page joins the exceptions.
            if (!isCode(code)) {
                code.clear();
                key = credit;
            }
            if (key.empty()) {
                key = "zz";
                exceptPgs.push_back(page);
            }
            vm->artpgs[key][code].emplace_back(page, name);
            return true;
        });
        // Pages are held as text but sorted as numbers, so "9" comes before "10". std::unique
        // drops only neighbouring duplicates and therefore needs the sort first.
        std::sort(exceptPgs.begin(), exceptPgs.end(),
                  [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
        exceptPgs.erase(std::unique(exceptPgs.begin(), exceptPgs.end()), exceptPgs.end());
        // Looks for the key with the most pictures, not pages: two pictures on one page count
        // twice. The uncredited "zz" group can't win.
        std::size_t best = 0;
        for (const auto& [key, byCode] : vm->artpgs) {
            if (key == "zz")
                continue;
            const auto it = byCode.find(isCode(key) ? key : std::string());
            const std::size_t n = it == byCode.end() ? 0 : it->second.size();
            if (n >= best && n > 0) { // ties: the alphabetically largest
                best = n;
                mostArt = key;
            }
        }
    }
    // Gives a key's distinct pages in numerical order. It uses operator[], which would add an
    // unknown key to artpgs, so callers pass only keys taken from that map.
    auto pagesOf = [&](const std::string& key) {
        std::vector<std::string> pages;
        const auto& byCode = vm->artpgs[key];
        const auto it = byCode.find(isCode(key) ? key : std::string());
        if (it != byCode.end())
            for (const auto& [pg, name] : it->second)
                if (std::find(pages.begin(), pages.end(), pg) == pages.end())
                    pages.push_back(pg);
        std::sort(pages.begin(), pages.end(),
                  [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
        return pages;
    };
    // When this is on, the main credit gets a line of its own like the others, and the closing
    // sentence about it is left out.
    const bool allcredits =
        asBool("texpert/allpicredits") && text("texpert/allpicredits") != "False" && at("texpert/allpicredits").isSet();
    const bool sensitive =
        has("document/sensitive") && at("document/sensitive").isSet() && strToBool(at("document/sensitive"));
    const bool docrtl = has("document/ifrtl") && strToBool(at("document/ifrtl"));
    // A key without an entry is returned as it is. Otherwise the sensitive wording, if asked for
    // and present, goes before the ordinary one, and an entry with no usable text gives an empty
    // name.
    auto creditName = [&](const std::string& key, const std::string& lang) {
        if (!copyrights.contains(key))
            return key;
        const auto& entry = copyrights[key];
        const nlohmann::json* c = nullptr;
        if (sensitive && entry.contains("sensitive"))
            c = byLang(entry["sensitive"], lang);
        if (!c && entry.contains("copyright"))
            c = byLang(entry["copyright"], lang);
        return nbsp(str(c));
    };
    // A key of more than five bytes is taken as a credit written out in full and printed as it
    // stands. An unlisted "abcd" is too short for that and leads to the warning message instead.
    auto credited = [&](const std::string& key) { return copyrights.contains(key) || key.size() > 5; };

    std::set<std::string> langs;
    for (const auto& [l, mk] : imageCopyrightLangs)
        langs.insert(l);
    // English is handled even when the text doesn't ask for it, because the closing \let refers to
    // its macro.
    langs.insert("en");
    std::vector<std::string> res;
    for (const auto& lang : langs) {
        bool opened = false;
        std::string mkr = "pc";
        const auto plural = stringMap(byLang(plurals, lang));
        if (pagesText) {
            if (auto it = imageCopyrightLangs.find(lang); it != imageCopyrightLangs.end())
                mkr = it->second;
            const bool langrtl = rtl.count(lang) > 0;
            // A direction command is added only where the language runs against the document, so a
            // right-to-left language in a left-to-right book gets \pc\beginR.
            if (langrtl != docrtl)
                mkr += langrtl ? "\\beginR" : "\\beginL";
            res.push_back("\\def\\zimagecopyrights" + lang + "{%");
            opened = true;
            bool wrote = false;
            // The credits in the order of their pages (by each one's first
            // page; one page's by their names).
            std::vector<std::pair<long, std::string>> inorder;
            for (const auto& [key, byCode] : vm->artpgs) {
                if (key == "zz" || (!allcredits && key == mostArt))
                    continue;
                if (const auto pages = pagesOf(key); !pages.empty())
                    inorder.emplace_back(std::stol(pages.front()), key);
            }
            std::sort(inorder.begin(), inorder.end());
            for (const auto& [first, key] : inorder) {
                const auto pages = pagesOf(key);
                const std::string joined = pluralstr(plural, pages);
                if (credited(key)) {
                    const auto tmpl = stringMap(
                        templates.contains("imageCopyright") ? byLang(templates["imageCopyright"], lang) : nullptr);
                    res.push_back("\\" + mkr + " " + multstr(tmpl, static_cast<int>(pages.size()), joined) + " " +
                                  creditName(key, lang));
                    wrote = true;
                } else {
                    // \message reports on TeX's terminal and in its log, so the missing statement
                    // doesn't show on the printed page.
                    res.push_back("\\message{" + _("Warning: No copyright statement found for: ") + key +
                                  _(" on pages ") + joined + "}");
                    wrote = true; // (their pictures are not the main artist's either)
                }
            }
            // Names the pages of pictures with neither code nor credit. Only the closing sentence
            // for the main credit uses it, as its second value.
            std::string exceptText;
            if (!exceptPgs.empty()) {
                const auto tmpl = stringMap(
                    templates.contains("imageExceptions") ? byLang(templates["imageExceptions"], lang) : nullptr);
                exceptText = " " + multstr(tmpl, static_cast<int>(exceptPgs.size()), pluralstr(plural, exceptPgs));
            }
            if (!allcredits && !mostArt.empty() && credited(mostArt)) {
                // Once another key has been handled above, the wording must allow for exceptions;
                // if the main credit is the only one, it may claim all the illustrations.
                const char* which = wrote ? "exceptIllustrations" : "allIllustrations";
                const std::string t = templates.contains(which) ? str(byLang(templates[which], lang)) : "";
                res.push_back("\\" + mkr + " " + fillTemplate(t, {creditName(mostArt, lang), exceptText}));
            }
        }
        // The external cross-reference list's credit: the standard list's
        // from the data file, any other list's own.
        if (xrefListOn(*this)) {
            std::string line;
            if (text("notes/xrlistsource") == "standard") {
                const std::string t =
                    templates.contains("xrefCredit") ? str(byLang(templates["xrefCredit"], lang)) : "";
                if (!t.empty())
                    line = "\\" + mkr + " " + nbsp(t);
            } else if (xrefs && xrefs->reader())
                line = xrefs->reader()->xrefcopyright;
            if (!line.empty()) {
                // Without a .picpages file no macro has been started for this language, so the
                // cross-reference credit opens its own. The closing brace below depends on this
                // flag.
                if (!opened) {
                    res.push_back("\\def\\zimagecopyrights" + lang + "{%");
                    opened = true;
                }
                res.push_back(line);
            }
        }
        if (opened)
            res.push_back("}");
    }
    if (res.empty())
        return {};
    // Makes the plain \zimagecopyrights, with no language suffix, mean the English text.
    res.push_back("\\let\\zimagecopyrights=\\zimagecopyrightsen");
    return inkstave::join(res, "\n") + "\n";
}

} // namespace qs
