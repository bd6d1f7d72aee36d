#include "services/utils.h"

#include <charconv>
#include <cmath>

namespace qs {

std::string f2s(double x, int dp)
{
    if (dp < 1)
        dp = 1;
    if (!std::isfinite(x))
        return "0";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, dp);
    std::string s(buf, r.ptr);
    const auto dot = s.find('.');
    if (dot != std::string::npos) {
        auto last = s.find_last_not_of('0');
        if (last == dot)
            --last;
        s.erase(last + 1);
    }
    if (s == "-0")
        s = "0";
    return s.empty() ? "0" : s;
}

} // namespace qs
