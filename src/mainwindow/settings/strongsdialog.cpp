// The Strong's index dialog of the Peripherals page: on OK the index book is
// written into the project folder, joins the books to print and, when asked,
// is opened with the desktop's default application.
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "services/files/runner.h"
#include "services/i18n.h"
#include "ui/dialogs.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

bool GtkViewModel::openFile(const fs::path& file)
{
    return fileOpener ? fileOpener(file) : startfile(file);
}

void GtkViewModel::onGenerateStrongsClicked(GtkWidget*)
{
    GtkWidget* dlg = widget("dlg_strongsGenerate");
    if (!dlg)
        return;
    const int resp = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(dlg);
    if (resp != GTK_RESPONSE_OK)
        return;
    const int cols = get("c_strongs2cols").isSet() ? 2 : 1;
    std::string bk = getText("fcb_strongsNdxBookId");
    if (bk.empty())
        bk = "XXS";
    // The books chosen before the scope turns to several books.
    std::vector<std::string> chosen;
    try {
        chosen = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    } catch (const std::exception&) {
        // An unreadable range chooses nothing: the index book stands alone.
    }
    const auto out = generateStrongs(bk, cols);
    std::error_code ec;
    if (!out || !fs::is_regular_file(*out, ec)) {
        doStatus(inkstave::replaceAll(_("Strong's Index could not be generated in: {}"), "{}", bk));
        return;
    }
    set("r_book", Value("multiple"), -1);
    if (std::find(chosen.begin(), chosen.end(), bk) == chosen.end()) {
        chosen.push_back(bk);
        set("ecb_booklist", Value(inkstave::join(chosen, " ")), -1);
    }
    doStatus(inkstave::replaceAll(_("Strong's Index generated in: {}"), "{}", bk));
    if (get("c_strongsOpenIndex").isSet() && !openFile(*out))
        doStatus(_("No application is set up to open: ") + out->string());
}

} // namespace qs
