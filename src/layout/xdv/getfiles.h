// The font files and picture files an XDV file uses, for project archives.
#pragma once

#include "layout/xdv/xdv.h"

#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace qs {

class XdvFileReader : public XdvReader {
public:
    using XdvReader::XdvReader;
    std::set<std::string> allfonts; // native font file paths
    std::set<std::string> pics;     // files of "pdf:image" specials

protected:
    void onXfontdef(XdvCommand& c) override;
    void onOther(XdvCommand& c) override;
};

// (font files, picture files) of an XDV file; two empty sets when the file
// is missing, truncated or damaged.
std::pair<std::set<std::string>, std::set<std::string>> procxdv(const std::filesystem::path& xdv);

} // namespace qs
