/*
 * Rewrites an XDV command stream so that chosen glyphs come out in colour. filter sends each
 * command by its handler: "quir:" specials define glyph sets and change the list of active ones, a
 * font change resolves the active sets to glyph ids of that font, and glyph runs are regrouped by
 * colour. The set definitions, their per-font instances, the active list and the colour in force
 * are shared by these steps. A set's colour and glyphs must be complete before it is first
 * resolved for a font, because the instance is a snapshot that later specials do not update.
 */
#include "layout/xdv/colouring.h"

#include "inkstave/text.h"

#include "services/fonts/ttfont.h"
#include "services/logging.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace qs {

namespace {

// tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
std::string lower(std::string s)
{
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Consecutive blanks give empty words ("a  b" gives "a", "", "b"), and an empty text gives one
// empty word. So the result has at least one element, which special relies on for words[0].
std::vector<std::string> splitSpaces(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (true) {
        const auto j = s.find(' ', i);
        out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return out;
}

std::optional<unsigned long> parseNumber(const std::string& s, int base)
{
    if (s.empty())
        return std::nullopt;
    std::size_t used = 0;
    try {
        const unsigned long v = std::stoul(s, &used, base);
        // stoul stops at the first character it cannot use, so "12x" would read as 12; comparing
        // the length used turns that into no number.
        if (used != s.size())
            return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

TTFont* QUIRxdviFilter::_getfont(std::int32_t fontnum)
{
    auto it = reader_.fonts.find(fontnum);
    if (it == reader_.fonts.end() || !it->second.native || badfonts_.count(fontnum))
        return nullptr;
    XdvFont& f = it->second;
    if (!f.ttfont) {
        try {
            f.ttfont = TTFont::openFile(f.name, f.ident);
        } catch (const std::exception& e) {
            logging::getLogger("colouring").log(logging::WARNING, "Cannot read font " + f.name + ": " + e.what());
            // Remembered so that later selections of this font neither open the file again nor
            // repeat the warning.
            badfonts_.insert(fontnum);
            return nullptr;
        }
    }
    return f.ttfont.get();
}

// At most one colour is pushed at a time: the old one is popped before the new one goes on. A
// change from one colour to another writes "color pop" and then "color push rgb 0 0 1", and an
// empty c writes the pop alone.
void QUIRxdviFilter::_setColour(const std::optional<DiaColour>& c)
{
    if (c == currcolour)
        return;
    if (currcolour)
        writer_.xxx("color pop");
    if (c) {
        std::string s = "color push";
        for (const auto& w : *c)
            s += " " + w;
        writer_.xxx(s);
    }
    currcolour = c;
}

// Makes the font current and resolves each active set that has no instance for it yet. An active
// id without a definition is skipped and tried again at the next call.
void QUIRxdviFilter::selectFont(std::int32_t fontnum)
{
    currfont = fontnum;
    TTFont* tt = _getfont(fontnum);
    if (!tt)
        return;
    auto& inst = alldias[fontnum];
    for (const auto& id : currdias) {
        auto s = diasets.find(id);
        if (s == diasets.end() || inst.count(id))
            continue;
        DiaInstance d;
        d.font = fontnum;
        d.colour = s->second.colour;
        // If the glyphs cannot be read, the instance is stored all the same with no glyphs, so the
        // set colours nothing in this font and the lookup is not repeated.
        try {
            d.gids = tt->getgids(s->second.unicodes, s->second.gnames, s->second.gids);
        } catch (const std::exception& e) {
            logging::getLogger("colouring")
                .log(logging::WARNING, "Cannot read glyphs of " + reader_.fonts[fontnum].name + ": " + e.what());
        }
        inst.emplace(id, std::move(d));
    }
}

void QUIRxdviFilter::special(const std::string& text)
{
    auto words = splitSpaces(text);
    const std::string cmd = lower(words[0]);
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (cmd == "quir:diacolour") {
        if (args.size() < 2)
            return;
        DiaSet& s = _ensurediaset(args[0]);
        // args[0] is the set's id, so the colour starts at args[1]: "rgb" and three numbers need 5
        // arguments, "cmyk" and four need 6. Words beyond these are ignored.
        if ((args[1] == "rgb" && args.size() >= 5) || (args[1] == "cmyk" && args.size() >= 6))
            s.set_colour(DiaColour(args.begin() + 1, args.begin() + (args[1] == "rgb" ? 5 : 6)));
    } else if (cmd == "quir:diaglyphs") {
        if (args.empty())
            return;
        DiaSet& s = _ensurediaset(args[0]);
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& item = args[i];
            if (item.empty())
                continue;
            // Code points are written "U+064B", or as an inclusive range "U+064B-0652", which adds
            // eight. The second end has no "U+" of its own; with one it does not parse and the
            // item is skipped.
            if (item.size() > 2 && (item[0] == 'U' || item[0] == 'u') && item[1] == '+') {
                const std::string hex = item.substr(2);
                const auto dash = hex.find('-');
                const auto a = parseNumber(hex.substr(0, dash), 16);
                if (!a)
                    continue;
                if (dash == std::string::npos) {
                    s.adduni(static_cast<char32_t>(*a));
                } else {
                    const auto b = parseNumber(hex.substr(dash + 1), 16);
                    // The upper limit bounds the loop below. A range whose end lies before its
                    // start adds nothing.
                    if (!b || *b > 0x10FFFF)
                        continue;
                    for (unsigned long u = *a; u <= *b; ++u)
                        s.adduni(static_cast<char32_t>(u));
                }
            } else if (const auto g = parseNumber(item, 10)) {
                // A bare decimal number is a glyph id; a glyph name made of digits needs the
                // leading slash, as in "/10".
                s.addgid(static_cast<unsigned>(*g));
            } else {
                s.addgname(item[0] == '/' ? item.substr(1) : item);
            }
        }
    } else if (cmd == "quir:diastart") {
        // The order of starting is the order of precedence in glyphs, and a set already active
        // keeps its place.
        for (const auto& id : args)
            if (!id.empty() && std::find(currdias.begin(), currdias.end(), id) == currdias.end())
                currdias.push_back(id);
        // The font may have been selected before these sets were started, and no further font
        // command need follow, so they are resolved for it now.
        if (currfont >= 0)
            selectFont(currfont);
    } else if (cmd == "quir:diastop") {
        for (const auto& id : args)
            currdias.erase(std::remove(currdias.begin(), currdias.end(), id), currdias.end());
    } else if (cmd == "quir:pause") {
        // Pauses nest: each one stacks the active list, and the matching unpause appends its ids
        // behind the sets started in the meantime.
        pauses.push_back(currdias);
        currdias.clear();
    } else if (cmd == "quir:unpause") {
        if (pauses.empty())
            return;
        for (const auto& id : pauses.back())
            if (std::find(currdias.begin(), currdias.end(), id) == currdias.end())
                currdias.push_back(id);
        pauses.pop_back();
    }
}

// Returns true to let the run pass unchanged, and false once it has written the regrouped runs
// itself. Each glyph keeps its own offset, so the regrouping changes the drawing order but not the
// positions.
bool QUIRxdviFilter::glyphs(XdvCommand& c)
{
    // Even with no active set, a colour still in force has to be closed before uncoloured glyphs,
    // so both must be absent to skip the work.
    if (currdias.empty() && !currcolour)
        return true;
    const std::size_t n = c.glyphs.size();
    std::vector<std::optional<DiaColour>> colours(n);
    auto fi = alldias.find(currfont);
    if (fi != alldias.end()) {
        for (std::size_t i = 0; i < n; ++i)
            for (const auto& id : currdias) { // the first active set that holds the glyph wins
                auto d = fi->second.find(id);
                if (d != fi->second.end() && d->second.colour && d->second.gids.count(c.glyphs[i])) {
                    colours[i] = d->second.colour;
                    break;
                }
            }
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Glyphs of another colour than the one in force first (uncoloured ones
    // among them last), then those of the colour in force: the run ends in
    // the colour its last group leaves in force.
    auto rank = [&](std::size_t i) { return colours[i] == currcolour ? 2 : colours[i] ? 0 : 1; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int ra = rank(a), rb = rank(b);
        if (ra != rb)
            return ra < rb;
        // Equal colours must end up next to each other, as the loop below groups neighbours only.
        // Rank 0 means both glyphs have a colour, so both can be dereferenced.
        if (ra == 0 && colours[a] != colours[b])
            return *colours[a] < *colours[b];
        return false;
    });
    // A lowest rank of 2 means that every glyph already has the colour in force.
    if (n == 0 || rank(order.front()) == 2)
        return true;
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start + 1;
        while (end < n && colours[order[end]] == colours[order[start]])
            ++end;
        std::vector<std::pair<std::int32_t, std::int32_t>> offs;
        std::vector<std::uint16_t> gids;
        for (std::size_t k = start; k < end; ++k) {
            offs.push_back(c.offsets[order[k]]);
            gids.push_back(c.glyphs[order[k]]);
        }
        _setColour(colours[order[start]]);
        // Only the last run carries the original width and text. The earlier ones advance by 0, so
        // all start from the same point and the line moves on once.
        if (end == n)
            writer_.xglyphs(c.plain, c.width, offs, gids, c.glyphtext);
        else
            writer_.xglyphs(true, 0, offs, gids, {});
        start = end;
    }
    return false;
}

bool QUIRxdviFilter::filter(XdvCommand& c)
{
    switch (c.handler) {
    case XdvHandler::xxx: {
        const std::string t(inkstave::trim(c.text));
        if (lower(t.substr(0, 5)) != "quir:") {
            c.text = t;
            return true;
        }
        special(t);
        return false;
    }
    case XdvHandler::font:
        selectFont(c.fontnum);
        return true;
    case XdvHandler::xglyphs:
        return glyphs(c);
    // The page must be open before a colour can be pushed on it, so the command is written here
    // and not passed on again.
    case XdvHandler::bop:
        // The colour in force carries over pages: open it again on this one.
        writer_.write(c);
        if (pageColour_)
            _setColour(pageColour_);
        return false;
    case XdvHandler::simple:
        // The colour is saved before _setColour clears it, and the pop is written ahead of the
        // eop, which passes on only after the return.
        if (c.opcode == 140 && currcolour) { // eop: close the page's colour
            pageColour_ = currcolour;
            _setColour(std::nullopt);
        } else if (c.opcode == 140) {
            // Without this, a page that ends uncoloured would leave an older page's colour to be
            // reopened on the next.
            pageColour_.reset();
        }
        return true;
    default:
        return true;
    }
}

void procxdv(const std::filesystem::path& in, const std::filesystem::path& out)
{
    XdvReader reader(in);
    XdvWriter writer(out);
    QUIRxdviFilter f(reader, writer);
    f.process();
    writer.finish();
}

} // namespace qs
