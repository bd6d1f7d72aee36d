#include "layout/xdv/getfiles.h"

namespace qs {

void XdvFileReader::onXfontdef(XdvCommand& c)
{
    XdvReader::onXfontdef(c);
    allfonts.insert(c.font.name);
}

void XdvFileReader::onOther(XdvCommand& c)
{
    // "pdf:image" ... "(" file ")" at the very end of the special.
    if (c.handler != XdvHandler::xxx || c.text.rfind("pdf:image", 0) != 0 || c.text.empty() || c.text.back() != ')')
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

} // namespace qs
