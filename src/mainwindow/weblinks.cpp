/*
 * Splits and recognises web addresses, and controls whether the window may go online. The answer
 * rests on noInt: noInternetClicked sets it from the check box, stores it in the user
 * configuration and hides or shows the web link buttons to match. It also routes those buttons to
 * openURL, which tests noInt again before handing an address to the desktop.
 */
#include "mainwindow/detail/weblinks.h"

namespace qs::window {

std::pair<std::string, std::string> splitURL(const std::string& url)
{
    const auto scheme = url.find("//");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 2);
    if (slash == std::string::npos)
        return {url, ""};
    std::string b = url.substr(slash + 1);
    while (!b.empty() && b.back() == '/')
        b.pop_back();
    return {url.substr(0, slash), b};
}

bool isWebLink(const std::string& uri)
{
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

} // namespace qs::window

// ---- The window's side ----------------------------------------------------------

#include "mainwindow/gtkview.h"
#include "services/i18n.h"
#include "services/ini.h"

namespace qs {

// An unset noInt counts as offline; only an explicit false allows access.
bool GtkViewModel::internetAllowed() const
{
    return noInt.has_value() && !*noInt;
}

void GtkViewModel::deniedInternet()
{
    doError(_("Internet Access Disabled"),
            _("All Internet URLs have been disabled ") + "\n" + _("using the option on the Advanced Tab"));
}

bool GtkViewModel::openURL(const std::string& url)
{
    if (!internetAllowed()) {
        deniedInternet();
        return false;
    }
    GError* err = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
    if (err) {
        doStatus(err->message);
        g_error_free(err);
    }
    return ok;
}

void GtkViewModel::noInternetClicked(GtkWidget* btn)
{
    // With a null btn no setting changes, and only the links are brought in line with noInt.
    const bool off = get("c_noInternet").isSet();
    if (btn) {
        noInt = off;
        if (userconfig)
            userconfig->set("init", "nointernet", off ? "true" : "false");
    }
    // Every web link of the window goes through openURL, which refuses
    // while offline; offline they are not even shown.
    const bool hide = btn ? (off || uilevel < 6) : !internetAllowed();
    GSList* objs = builder ? gtk_builder_get_objects(builder) : nullptr;
    for (GSList* o = objs; o; o = o->next) {
        if (!GTK_IS_LINK_BUTTON(o->data))
            continue;
        GtkLinkButton* lb = GTK_LINK_BUTTON(o->data);
        const char* uri = gtk_link_button_get_uri(lb);
        if (!uri || !window::isWebLink(uri))
            continue;
        gtk_widget_set_visible(GTK_WIDGET(lb), !hide);
        // The mark on the button keeps repeated calls from connecting a further handler each time.
        if (!g_object_get_data(G_OBJECT(lb), "qs-weblink")) {
            g_object_set_data(G_OBJECT(lb), "qs-weblink", GINT_TO_POINTER(1));
            g_signal_connect(lb, "activate-link", G_CALLBACK(+[](GtkLinkButton* b, GtkViewModel* v) -> gboolean {
                                 v->openURL(gtk_link_button_get_uri(b));
                                 return TRUE; // opened (or refused) here, never by the toolkit
                             }),
                             this);
        }
    }
    // Only the list belongs to the caller; the objects stay with the builder.
    g_slist_free(objs);
}

} // namespace qs
