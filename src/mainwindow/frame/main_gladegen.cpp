// qs_gladegen FRAME TABLE OUT: writes the interface description, the frame
// with the settings pages made from the settings-widget table.
#include "core/settingswidgets.h"
#include "inkstave/utils.h"
#include "mainwindow/frame/gladegen.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: qs_gladegen FRAME TABLE OUT\n";
        return 2;
    }
    try {
        const auto table = qs::SettingsWidgets::parse(inkstave::readFileBytes(argv[2]), argv[2]);
        inkstave::writeFileAtomic(argv[3], qs::window::generateGlade(inkstave::readFileBytes(argv[1]), table));
    } catch (const std::exception& e) {
        std::cerr << "qs_gladegen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
