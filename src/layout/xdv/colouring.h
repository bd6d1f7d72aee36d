// The diacritic colouring filter. The TeX macros mark glyphs to colour with
// "quir:" specials (named sets of glyphs with a colour, switched on and off
// around the text); this filter removes those specials and splits every glyph
// run holding glyphs of an active set into runs of one colour each, wrapped in
// the colour specials xdvipdfmx understands. The colour in force is closed at
// the end of every page and opened again on the next, so that every page's
// "color push" and "color pop" balance.
#pragma once

#include "layout/xdv/xdv.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs {

// A colour: its words ("rgb" and three numbers, or "cmyk" and four).
using DiaColour = std::vector<std::string>;

struct DiaSet {
    std::optional<DiaColour> colour;
    std::set<char32_t> unicodes;
    std::set<unsigned> gids;
    std::set<std::string> gnames;
    void set_colour(DiaColour c) { colour = std::move(c); }
    void adduni(char32_t u) { unicodes.insert(u); }
    void addgid(unsigned g) { gids.insert(g); }
    void addgname(std::string n) { gnames.insert(std::move(n)); }
};

struct DiaInstance {
    std::int32_t font = 0;
    std::optional<DiaColour> colour;
    std::set<unsigned> gids;
};

class QUIRxdviFilter : public XdvFilter {
public:
    using XdvFilter::XdvFilter;

    std::map<std::string, DiaSet> diasets;
    std::map<std::int32_t, std::map<std::string, DiaInstance>> alldias;
    std::vector<std::string> currdias;
    std::int32_t currfont = -1;
    std::optional<DiaColour> currcolour;
    std::vector<std::vector<std::string>> pauses;

    DiaSet& _ensurediaset(const std::string& id) { return diasets[id]; }
    // Brings the output's colour in force to c.
    void _setColour(const std::optional<DiaColour>& c);
    // The font-file reader of a font number, made on first use; null for an
    // undefined font, a TeX font or a file that cannot be read.
    TTFont* _getfont(std::int32_t fontnum);

protected:
    bool filter(XdvCommand& c) override;

private:
    void special(const std::string& text);
    void selectFont(std::int32_t fontnum);
    bool glyphs(XdvCommand& c);
    std::set<std::int32_t> badfonts_;
    std::optional<DiaColour> pageColour_; // the colour to reopen on the next page
};

// Copies the XDV file in through the filter into out.
void procxdv(const std::filesystem::path& in, const std::filesystem::path& out);

} // namespace qs
