// The sample project's Default configuration loaded into a fake view by
// widget id, and the places of a job over it with a temporary print folder.
#pragma once

#include "../core/fakes.h"
#include "../core/tempdir.h"
#include "core/modelmap.h"
#include "core/texpert.h"
#include "inkstave/text.h"
#include "typeset/texmodel.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qs::testing {

inline const std::filesystem::path kSample = std::filesystem::path(QS_DATADIR) / "sample" / "BSB";

// A tiny INI reader: sections of "option = value" lines.
inline FakeConfig readIni(const std::filesystem::path& file)
{
    FakeConfig cfg;
    std::ifstream in(file);
    std::string line, section;
    while (std::getline(in, line)) {
        const std::string t(inkstave::trim(line));
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            section = t.substr(1, t.size() - 2);
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        cfg.set(section, std::string(inkstave::trim(t.substr(0, eq))), std::string(inkstave::trim(t.substr(eq + 1))));
    }
    return cfg;
}

// Sets every stored setting of the configuration on its widget; check boxes
// read as truth values.
inline void loadInto(const FakeConfig& cfg, FakeView& view)
{
    const ModelMap& mm = ModelMap::instance();
    for (const auto& [section, options] : cfg.sections) {
        for (const auto& [option, value] : options) {
            const ModelInfo* row = mm.findStored(section, option);
            if (!row || !row->widget)
                continue;
            if (inkstave::startsWith(*row->widget, "c_"))
                view.set(*row->widget, Value(strToBool(Value(value))));
            else
                view.set(*row->widget, Value(value));
        }
    }
    TeXpert::loadConfig(cfg, view);
}

struct SampleJob {
    TempDir tmp;
    FakeView view;
    TexSetup setup;

    SampleJob()
    {
        loadInto(readIni(kSample / "shared/quireset/Default/quireset.cfg"), view);
        view.project["FullName"] = "Berean Standard Bible";
        view.project["Copyright"] = "Public domain";
        setup.prjid = "BSB";
        setup.cfgid = "Default";
        setup.prjdir = kSample;
        setup.shareddir = kSample / "shared/quireset";
        setup.cfgdir = kSample / "shared/quireset/Default";
        setup.printdir = tmp.path / "local/quireset/Default";
        setup.macrosdir = std::filesystem::path(QS_DATADIR) / "qsx2pdf";
        setup.datadir = QS_DATADIR;
        setup.now = 1700000000;
        std::filesystem::create_directories(setup.printdir);
    }
};

} // namespace qs::testing
