/*
 * Checks that an id can name one folder and builds the print folder's path from it.
 */
#include "services/viewapi.h"

#include <stdexcept>

namespace qs {

bool isSafeId(const std::string& id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    // Read as unsigned, bytes of non-ASCII UTF-8 letters are above 0x7f and pass.
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

void checkId(const std::string& id, const char* what)
{
    if (!isSafeId(id))
        throw std::invalid_argument(std::string("Invalid ") + what + " \"" + id +
                                    "\": it must name a single folder (no \"/\", \"\\\", \":\" or \"..\")");
}

std::filesystem::path ProjectInfo::printPath(const std::optional<std::string>& cfgid) const
{
    auto p = path / "local" / "quireset";
    if (cfgid) {
        // Must precede the join: appending an absolute path would replace p.
        checkId(*cfgid, "configuration id");
        p /= *cfgid;
    }
    return p;
}

} // namespace qs
