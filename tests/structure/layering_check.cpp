// Checks the include structure of src/: a library includes only headers of
// libraries below it (inkstave < services/base < services/unicode <
// services < core <
// typeset < layout < ui < mainwindow < app), never another library's
// detail/ headers, the program (app) includes the desktop libraries only
// under QS_DESKTOP, and only the desktop libraries (ui, mainwindow) include
// the toolkit's headers (gtk/, gdk/, gtksourceview/). The desktop library's
// sources lie in the folders of the window's parts (mainwindow/frame,
// mainwindow/preview, ...), none loose at its top or in a folder of no part.
// Prints every offending line as "file:line: reason" and exits 1 when there
// is one.
//   layering_check <src folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The libraries that may include the toolkit's headers.
bool linksToolkit(const std::string& lib)
{
    return lib == "ui" || lib == "mainwindow";
}

const std::map<std::string, int> kRank{
    {"inkstave", 0},   {"services/base", 1}, {"services/unicode", 2}, {"services", 3},
    {"core", 4},       {"typeset", 5},       {"layout", 6},           {"ui", 7},
    {"mainwindow", 8}, {"app", 9},
};

// The parts of the window, one folder each below src/mainwindow.
const std::set<std::string> kWindowParts{"frame",  "settings", "projects", "printing", "preview", "viewer",
                                         "styles", "pictures", "layout",   "diglot",   "cover",   "importexport"};

// Whether a path below src/mainwindow/ lies in a part's folder (or its
// detail/ folder).
bool inWindowPart(const std::string& rel)
{
    const std::string top = "mainwindow/";
    const auto slash = rel.find('/', top.size());
    if (rel.rfind(top, 0) != 0 || slash == std::string::npos)
        return false;
    if (!kWindowParts.count(rel.substr(top.size(), slash - top.size())))
        return false;
    const std::string rest = rel.substr(slash + 1);
    return rest.find('/') == std::string::npos ||
           (rest.rfind("detail/", 0) == 0 && rest.find('/', 7) == std::string::npos);
}

// The library a path below src/ belongs to ("" for none).
std::string libraryOf(const std::string& rel)
{
    for (const char* sub : {"services/base", "services/unicode"})
        if (rel.rfind(std::string(sub) + "/", 0) == 0)
            return sub;
    const auto slash = rel.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string top = rel.substr(0, slash);
    return kRank.count(top) ? top : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: layering_check <src folder>\n";
        return 2;
    }
    const fs::path src = argv[1];
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    const std::regex ifOpen(R"(^\s*#\s*if)");
    const std::regex ifClose(R"(^\s*#\s*endif)");
    const std::regex desktopIf(R"(^\s*#\s*if(def)?\s.*QS_DESKTOP)");
    const std::regex toolkit(R"(^\s*#\s*include\s*<(gtk|gdk|gtksourceview)/)");
    int faults = 0, files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
            continue;
        const std::string rel = entry.path().lexically_relative(src).generic_string();
        const std::string lib = libraryOf(rel);
        if (lib.empty())
            continue;
        ++files;
        if (lib == "mainwindow" && !inWindowPart(rel)) {
            std::cout << "src/" << rel << ":1: not in the folder of a part of the window\n";
            ++faults;
        }
        std::ifstream in(entry.path());
        std::string line;
        int lineno = 0;
        std::vector<bool> conds; // open #if blocks: whether each tests QS_DESKTOP
        while (std::getline(in, line)) {
            ++lineno;
            if (std::regex_search(line, ifOpen)) {
                conds.push_back(std::regex_search(line, desktopIf));
                continue;
            }
            if (std::regex_search(line, ifClose)) {
                if (!conds.empty())
                    conds.pop_back();
                continue;
            }
            std::smatch m;
            if (std::regex_search(line, m, toolkit) && !linksToolkit(lib)) {
                std::cout << "src/" << rel << ":" << lineno << ": " << lib << " includes the toolkit: " << line << "\n";
                ++faults;
                continue;
            }
            if (!std::regex_search(line, m, include))
                continue;
            const std::string target = m[1];
            const std::string tlib = libraryOf(target);
            if (tlib.empty() || tlib == lib)
                continue;
            auto fault = [&](const std::string& why) {
                std::cout << "src/" << rel << ":" << lineno << ": " << why << ": " << target << "\n";
                ++faults;
            };
            if (target.find("/detail/") != std::string::npos)
                fault("private header of " + tlib);
            else if (lib == "app" && (tlib == "ui" || tlib == "mainwindow")) {
                bool guarded = false;
                for (bool c : conds)
                    guarded = guarded || c;
                if (!guarded)
                    fault("desktop header outside #if QS_DESKTOP");
            } else if (kRank.at(tlib) > kRank.at(lib))
                fault(lib + " includes the higher library " + tlib);
        }
    }
    if (files == 0) {
        std::cout << "no sources found in " << src << "\n";
        return 1;
    }
    std::cout << files << " files checked, " << faults << " faults\n";
    return faults ? 1 : 0;
}
