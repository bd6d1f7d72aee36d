// The font files and picture files an XDV file uses, for project archives.
#pragma once

#include "layout/xdv/xdv.h"

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class XdvFileReader : public XdvReader {
public:
    using XdvReader::XdvReader;
    std::set<std::string> allfonts; // native font file paths
    std::set<std::string> pics;     // files of "pdf:image" specials
    // What xdvipdfmx reads besides fonts and pictures because a special
    // asks: the files of "pdf:fstream" (embedded byte for byte) and the
    // "dvipdfmx:config" specials (options for xdvipdfmx itself).
    std::set<std::string> streams;
    std::vector<std::string> configs;

protected:
    void onXfontdef(XdvCommand& c) override;
    void onOther(XdvCommand& c) override;
};

// (font files, picture files) of an XDV file; two empty sets when the file
// is missing, truncated or damaged.
std::pair<std::set<std::string>, std::set<std::string>> procxdv(const std::filesystem::path& xdv);

// The specials of an XDV file that would have xdvipdfmx read what the job
// did not ask for: each "pdf:fstream" whose file is not one of `allowed`,
// and each "dvipdfmx:config" (the job writes none), as the special's text.
// A missing or damaged file gives none (xdvipdfmx then fails on it).
std::vector<std::string> unaskedReads(const std::filesystem::path& xdv, const std::set<std::string>& allowed);

} // namespace qs
