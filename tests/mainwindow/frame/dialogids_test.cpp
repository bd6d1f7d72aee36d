// Every dialog the window's handlers open by id stands in the interface
// description, so that no handler finds nothing to run.
#include "services/files/fileio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The dialogs the window opens from the description, by id.
const std::vector<std::string> kDialogs = {
    "dlg_about",
    "dlg_configName",
    "dlg_confirmDelete",
    "dlg_generateCover",
    "dlg_generateFRT",
    "dlg_generatePL",
    "dlg_gridSettings",
    "dlg_imagePicker",
    "dlg_importSettings",
    "dlg_makeTatweelRule",
    "dlg_multiProjSelector",
    "dlg_newAnchor",
    "dlg_password",
    "dlg_preview",
    "dlg_slice4speed",
    "dlg_Vaultrybundle",
    "dlg_strongsGenerate",
    "dlg_getImageSet",
    "dlg_sbPosition",
    "dlg_overlayCredit",
    "dlg_borders",
    "dlg_SBimage",
    "dlg_addMap",
};

// Made by the window's code rather than read from the description: the
// book chooser, the two font dialogs, the marker dialog and the hyphenation
// list dialog.
const std::set<std::string> kMadeInCode = {"dlg_multiBookSelector", "dlg_fontChooser", "dlg_features",
                                           "dlg_styModsdialog", "dlg_createHyphenList"};

std::set<std::string> dialogIdsOfDescription()
{
    const std::string xml = qs::readFileBytes(fs::path(QS_SOURCEDIR) / "data" / "ui" / "quireset.glade.in");
    std::set<std::string> ids;
    static const std::regex id(R"re(id="(dlg_[A-Za-z0-9_]+)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), id); it != std::sregex_iterator(); ++it)
        ids.insert((*it)[1]);
    return ids;
}

} // namespace

TEST(InterfaceDescription, HoldsEveryDialogTheWindowOpens)
{
    const auto ids = dialogIdsOfDescription();
    for (const auto& d : kDialogs)
        EXPECT_TRUE(ids.count(d)) << d << " is not in the interface description";
    // A dialog made in code is not also in the description (two of one id
    // would leave the builder's copy unused).
    for (const auto& d : kMadeInCode)
        EXPECT_FALSE(ids.count(d)) << d;
}
