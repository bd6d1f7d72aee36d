/*
 * Turns a TeX length into points by its unit suffix: inches count 72, while sp and bare numbers
 * are divided by 65536, so "786432" gives 12. Unreadable text gives 0, the same as a true zero.
 */
#include "layout/readpts.h"

#include <charconv>
#include <regex>
#include <string>

namespace qs {

namespace {

bool number(std::string_view s, double& out)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (s.empty())
        return false;
    // std::from_chars accepts a minus sign but no plus.
    if (s.front() == '+')
        s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

} // namespace

double readpts(std::string_view text)
{
    static const std::regex tail(R"((\s*(plus|minus)\s*[-0-9.]+\s*(pt|in|sp|em))+$)");
    std::string_view s = text;
    std::string cut;
    if (s.find("plus") != std::string_view::npos || s.find("minus") != std::string_view::npos) {
        // Stretch and shrink are cut off the end, so "12pt plus 1pt minus 2pt" is read as "12pt".
        cut.assign(text);
        std::smatch m;
        if (std::regex_search(cut, m, tail))
            cut.erase(m.position(0));
        s = cut;
    }
    double v = 0;
    auto ends = [&](std::string_view u) { return s.size() >= u.size() && s.substr(s.size() - u.size()) == u; };
    if (ends("pt"))
        return number(s.substr(0, s.size() - 2), v) ? v : 0;
    if (ends("in"))
        return number(s.substr(0, s.size() - 2), v) ? v * 72 : 0;
    if (ends("sp"))
        return number(s.substr(0, s.size() - 2), v) ? v / 65536 : 0;
    return number(s, v) ? v / 65536 : 0;
}

} // namespace qs
