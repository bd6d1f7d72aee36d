#include "layout/xdv/getfiles.h"

namespace qs {

void XdvFileReader::onXfontdef(XdvCommand& c)
{
    XdvReader::onXfontdef(c);
    allfonts.insert(c.font.name);
}

namespace {

// The file of "pdf:fstream [@name] (file) [<<dict>>]": the text of its first
// PDF string (nested parentheses and backslash escapes as PDF writes them).
std::string streamFile(std::string_view t)
{
    const auto open = t.find('(');
    if (open == std::string_view::npos)
        return std::string(t);
    std::string out;
    int depth = 1;
    for (std::size_t i = open + 1; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\\' && i + 1 < t.size()) {
            out += t[++i];
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            break;
        out += c;
    }
    return out;
}

} // namespace

void XdvFileReader::onOther(XdvCommand& c)
{
    if (c.handler != XdvHandler::xxx)
        return;
    std::string_view t(c.text);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    if (t.rfind("pdf:fstream", 0) == 0) {
        streams.insert(streamFile(t));
        return;
    }
    if (t.rfind("dvipdfmx:config", 0) == 0) {
        configs.emplace_back(t);
        return;
    }
    // "pdf:image" ... "(" file ")" at the very end of the special.
    if (c.text.rfind("pdf:image", 0) != 0 || c.text.empty() || c.text.back() != ')')
        return;
    const auto open = c.text.find('(', 9);
    if (open == std::string::npos)
        return;
    pics.insert(c.text.substr(open + 1, c.text.size() - open - 2));
}

std::pair<std::set<std::string>, std::set<std::string>> procxdv(const std::filesystem::path& xdv)
{
    XdvFileReader r(xdv);
    try {
        r.parse([](const XdvCommand&) {});
    } catch (const XdvError&) {
        return {};
    }
    return {std::move(r.allfonts), std::move(r.pics)};
}

std::vector<std::string> unaskedReads(const std::filesystem::path& xdv, const std::set<std::string>& allowed)
{
    XdvFileReader r(xdv);
    try {
        r.parse([](const XdvCommand&) {});
    } catch (const XdvError&) {
        return {};
    }
    std::vector<std::string> out;
    for (const auto& f : r.streams)
        if (!allowed.count(f))
            out.push_back("pdf:fstream (" + f + ")");
    out.insert(out.end(), r.configs.begin(), r.configs.end());
    return out;
}

} // namespace qs
