// The quireset program: everything happens in runMain. The typesetting job
// is registered with the job starter before it runs.
#include "core/startup.h"
#include "typeset/configview.h"
#include "typeset/runjob.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    qs::registerRunJob();
    qs::StartupHooks hooks;
    hooks.makeView = [](qs::ProjectList* tree, qs::IniFile* user, const std::filesystem::path& macros,
                        const qs::Options* opts) -> std::unique_ptr<qs::ViewModel> {
        return std::make_unique<qs::ConfigReadingView>(tree, user, macros, opts);
    };
    return qs::runMain(std::vector<std::string>(argv + 1, argv + argc), hooks);
}
