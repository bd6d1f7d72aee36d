// The program itself printing a project headless, as the print tests run
// it: quireset -p TREE -P ARGS... -D SETTING... PROJECT, in the folder dir,
// with its own HOME there (dir/home) and the messages of both streams in the
// result; wrap, when given, is a command line that runs the program (given
// as its last arguments) under other conditions. The test target defines
// QS_BINDIR.
#pragma once

#include "services/files/runner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qs::testing {

inline qs::RunResult printProject(const std::filesystem::path& dir, const std::filesystem::path& tree,
                                  const std::vector<std::string>& args, const std::vector<std::string>& defines,
                                  const std::string& project = "BSB", const std::vector<std::string>& wrap = {})
{
    std::vector<std::string> cmd = wrap;
    for (const auto& a :
         {std::string(QS_BINDIR) + "/src/app/quireset", std::string("-p"), tree.string(), std::string("-P")})
        cmd.push_back(a);
    cmd.insert(cmd.end(), args.begin(), args.end());
    for (const auto& d : defines) {
        cmd.push_back("-D");
        cmd.push_back(d);
    }
    cmd.push_back(project);
    std::filesystem::create_directories(dir / "home");
    qs::RunOptions o;
    o.cwd = dir;
    o.env["HOME"] = (dir / "home").string();
    o.errors = qs::RunOptions::Errors::Merge;
    return qs::call(cmd, o);
}

} // namespace qs::testing
