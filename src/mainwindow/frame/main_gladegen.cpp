// qs_gladegen FRAME TABLE GROUPS OUT: writes the interface description, the
// frame with the settings pages made from the settings-widget table and the
// groups of settings.
#include "core/settingswidgets.h"
#include "inkstave/utils.h"
#include "mainwindow/frame/gladegen.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: qs_gladegen FRAME TABLE GROUPS OUT\n";
        return 2;
    }
    try {
        const auto table = qs::SettingsWidgets::parse(inkstave::readFileBytes(argv[2]), argv[2]);
        const auto groups = qs::window::parseSettingsGroups(inkstave::readFileBytes(argv[3]), argv[3]);
        inkstave::writeFileAtomic(argv[4], qs::window::generateGlade(inkstave::readFileBytes(argv[1]), table, groups));
    } catch (const std::exception& e) {
        std::cerr << "qs_gladegen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
