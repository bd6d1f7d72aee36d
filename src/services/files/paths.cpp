/*
 * Locates the program's folders and turns "${name}/rest" texts into real paths and back. Both
 * directions go through varpath: the Path constructor expands one variable at the start of a text,
 * and withvars tries the names in kPathVars for a shorter form. Relative paths are formed
 * lexically, without resolving symbolic links.
 */
#include "services/files/paths.h"

#include "inkstave/datadir.h"
#include "inkstave/text.h"
#include "services/base/datadir.h"
#include "services/viewapi.h"

#include <stdexcept>

namespace qs {

namespace fs = std::filesystem;

fs::path pycodedir()
{
    return dataDir();
}

fs::path vx_bindir()
{
    const fs::path exe = inkstave::exeDir();
    return exe.empty() ? pycodedir() : exe.parent_path();
}

fs::path getResourcesDir()
{
    return pycodedir() / "resources";
}

std::string saferelpath(const std::string& p, const std::string& r)
{
    if (p.empty())
        return p;
    std::error_code ec;
    const fs::path absP = fs::absolute(p, ec).lexically_normal();
    const fs::path absR = fs::absolute(r, ec).lexically_normal();
    // "/a/b/c" against "/a/d" gives "../b/c"; an empty result means no relation, and p goes back
    // as it came.
    const fs::path rel = absP.lexically_relative(absR);
    return rel.empty() ? p : rel.generic_string();
}

std::optional<fs::path> varpath(std::string_view key, const ViewApi& view)
{
    if (key == "pdfassets")
        return pycodedir() / "PDFassets";
    if (key != "prjdir" && key != "settingsdir" && key != "workingdir")
        throw std::invalid_argument("Unknown path variable \"${" + std::string(key) + "}\"");
    const ProjectInfo* prj = view.project();
    if (!prj)
        return std::nullopt;
    if (key == "workingdir")
        return prj->printPath(view.cfgid());
    return prj->path;
}

Path::Path(std::string_view txt, const ViewApi* view) : std::filesystem::path(std::string(txt))
{
    if (!view || !inkstave::startsWith(txt, "${"))
        return;
    // In "${prjdir}/shared/x.sty" close is 8, so the key is the 6 characters from index 2. Without
    // a "}" the text stays an ordinary path.
    const auto close = txt.find('}');
    if (close == std::string_view::npos)
        return;
    const std::string_view key = txt.substr(2, close - 2);
    const auto folder = varpath(key, *view);
    if (!folder)
        throw std::invalid_argument("Cannot expand \"" + std::string(txt) + "\": no project is open");
    // Leading separators are dropped because joining an absolute path such as "/shared" would
    // replace the folder instead of extending it.
    std::string_view rest = txt.substr(close + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    std::filesystem::path::operator=(rest.empty() ? *folder : *folder / std::string(rest));
}

std::string Path::withvars(const ViewApi& view, const std::optional<fs::path>& relto) const
{
    const fs::path base = (relto ? *relto / *this : fs::path(*this)).lexically_normal();
    const std::string baseText = base.generic_string();
    std::string best = baseText;
    std::string bestKey;
    for (const std::string_view key : kPathVars) {
        const auto folder = varpath(key, view);
        if (!folder)
            continue;
        const fs::path rel = base.lexically_relative(folder->lexically_normal());
        if (rel.empty())
            continue;
        const std::string relText = rel.generic_string();
        // Strictly shorter, so the earlier key keeps a tie. With the project in "/w/prj",
        // "/w/prj/shared/x.sty" (19 characters) becomes "shared/x.sty" (12).
        if (relText.size() < best.size()) {
            best = relText;
            bestKey = std::string(key);
        }
    }
    if (bestKey.empty())
        return baseText;
    return "${" + bestKey + "}/" + best;
}

} // namespace qs
