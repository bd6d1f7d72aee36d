/*
 * Decides which web addresses may be opened and in which language, and applies this to the
 * window's link buttons. The free functions work on plain texts and times; the GtkViewModel
 * methods feed them with settings and widgets. A click on a web link runs through openURL, which
 * asks internetAllowed and then launchInBrowser. noInternetClicked sets what is shown, ties the
 * buttons to openURL and ends with i18nizeURIs, which writes their addresses; noInt holds the
 * choice they share. checkUpdates keeps the time of its last check in userconfig.
 */
#include "mainwindow/frame/detail/weblinks.h"

namespace qs::window {

std::pair<std::string, std::string> splitURL(const std::string& url)
{
    // The search for the path starts behind the "//" of the scheme, so that those slashes do not
    // end the host: "//a.b/c/d/" gives "//a.b" and "c/d".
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

std::optional<std::string> helpLinkLanguage(const std::string& uiLang, bool englishLinks)
{
    static const char* const kLangs[] = {"ar_SA", "my", "zh", "fr", "hi", "hu", "id",
                                         "ko",    "pt", "ro", "ru", "es", "th"};
    if (englishLinks)
        return std::nullopt;
    // The match is exact, so "fr" is answered but "fr_CA" is not.
    for (const char* l : kLangs)
        if (uiLang == l)
            return uiLang;
    return std::nullopt;
}

std::string translatedLink(const std::string& url, const std::string& lang)
{
    // An address already on the proxy stays as it is, so translating twice adds nothing.
    if (url.find(kTranslationProxy) != std::string::npos || url.find("/tree/") != std::string::npos)
        return url;
    auto [a, b] = splitURL(url);
    // The proxy takes the host as one label, so "a.b" becomes "a-b" in front of the proxy's own
    // name.
    std::string host = a;
    for (char& c : host)
        if (c == '.')
            c = '-';
    return host + "." + kTranslationProxy + "/" + b + "?_x_tr_sl=en&_x_tr_tl=" + lang +
           "&_x_tr_hl=en&_x_tr_pto=wapp&_x_tr_hist=true";
}

bool updateCheckDue(double now, double started, double lastCheck)
{
    if (now - started < 300)
        return false;
    // Zero stands for no check yet and is due at once; otherwise a full day of 86400 seconds must
    // have passed, so a last check later than now is not due.
    return lastCheck == 0 || now - lastCheck >= 86400;
}

} // namespace qs::window

// ---- The window's side ----------------------------------------------------------

#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/styleform.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"

#include <chrono>
#include <set>

namespace qs {

namespace {
constexpr auto wlog = &logging::named<"window">;
} // namespace

bool GtkViewModel::internetAllowed() const
{
    // A choice not made yet counts as no permission.
    return noInt.has_value() && !*noInt;
}

void GtkViewModel::deniedInternet()
{
    doError(_("Internet Access Disabled"),
            _("All Internet URLs have been disabled ") + "\n" + _("using the option on the Advanced Tab"));
}

std::optional<std::string> GtkViewModel::launchInBrowser(const std::string& url)
{
    // A launchURI that is set takes the place of the system's launcher. An empty result means
    // success, a text says why it failed.
    if (launchURI)
        return launchURI(url) ? std::nullopt : std::optional<std::string>(_("No program opened it."));
    GError* err = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
    std::optional<std::string> why;
    if (!ok || err)
        why = err && err->message ? std::string(err->message) : _("No program opened it.");
    if (err)
        g_error_free(err);
    return why;
}

bool GtkViewModel::openURL(const std::string& url)
{
    if (!internetAllowed()) {
        deniedInternet();
        return false;
    }
    if (const auto why = launchInBrowser(url)) {
        QS_LOG(wlog(), logging::WARNING) << "Not opened: " << url << ": " << *why;
        doError(_("The web page could not be opened"),
                inkstave::replaceAll(_("No web browser opened {url}"), "{url}", url) + " (" + *why + ").\n" +
                    _("Open it in a web browser yourself."));
        return false;
    }
    return true;
}

void GtkViewModel::onGiveFeedbackClicked()
{
    // An open menu holds the pointer and keys, so it is closed before openURL can bring up a
    // message.
    if (GtkWidget* m = widget("mn_mainMenu"); m && GTK_IS_MENU_SHELL(m))
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(m));
    openURL(window::kFeedbackPage);
}

void GtkViewModel::onDonateClicked()
{
    if (GtkWidget* m = widget("mn_mainMenu"); m && GTK_IS_MENU_SHELL(m))
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(m));
    openURL(window::kDonationPage);
}

void GtkViewModel::noInternetClicked(GtkWidget* btn)
{
    const bool off = get("c_noInternet").isSet();
    if (btn) {
        // Stored before anything is shown or hidden, since internetAllowed() below reads it.
        // Without a button the call only applies the choice already made.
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
        // The update button shows only after a check found a newer release;
        // the links for experts only at the fullest level.
        static const std::set<std::string> expertLinks = {"lb_omitPics", "lb_techFAQ", "lb_reportBugs"};
        const std::string id = gtk_buildable_get_name(GTK_BUILDABLE(lb));
        if (id != "btn_download_update")
            gtk_widget_set_visible(GTK_WIDGET(lb), !hide && (uilevel >= 6 || !expertLinks.count(id)));
        // This method can run many times; the mark keeps a button from getting a second handler,
        // which would open the page twice per click. The handler reads the address at the click,
        // so a later change by i18nizeURIs counts.
        if (!g_object_get_data(G_OBJECT(lb), "qs-weblink")) {
            g_object_set_data(G_OBJECT(lb), "qs-weblink", GINT_TO_POINTER(1));
            g_signal_connect(lb, "activate-link", G_CALLBACK(+[](GtkLinkButton* b, GtkViewModel* v) -> gboolean {
                                 v->openURL(gtk_link_button_get_uri(b));
                                 return TRUE; // opened (or refused) here, never by the toolkit
                             }),
                             this);
        }
    }
    // Only the list belongs to the caller; the objects stay the builder's.
    g_slist_free(objs);
    // The Help page's headings go with their links; offline the page says
    // why it shows none.
    static const std::set<std::string> expertHeadings = {"l_reportBugs"};
    for (const char* id :
         {"l_homePage", "l_trainingVideos", "l_community", "l_reportBugs", "l_giveFeedback", "l_usfmDocs"})
        if (GtkWidget* w = widget(id)) {
            const bool shown = !hide && (uilevel >= 6 || !expertHeadings.count(id));
            gtk_widget_set_visible(w, shown);
            // The links beside the heading go with it: a row of hidden
            // links would still take the grid's spacing.
            if (GtkWidget* grid = gtk_widget_get_parent(w); grid && GTK_IS_GRID(grid)) {
                // The links are looked up in column 1 of the heading's own row: a heading at row 2
                // goes with the cell at column 1, row 2.
                int top = 0;
                gtk_container_child_get(GTK_CONTAINER(grid), w, "top-attach", &top, nullptr);
                if (GtkWidget* links = gtk_grid_get_child_at(GTK_GRID(grid), 1, top))
                    gtk_widget_set_visible(links, shown);
            }
        }
    if (GtkWidget* w = widget("l_helpOffline"))
        gtk_widget_set_visible(w, !internetAllowed());
    if (GtkWidget* w = widget("l_updateCheck"))
        gtk_widget_show(w);
    for (const char* id : {"lb_openBible", "lb_Vaultrydownloads"})
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, internetAllowed());
    i18nizeURIs();
}

void GtkViewModel::i18nizeURIs()
{
    if (GtkWidget* w = widget("l_url_usfm"); w && GTK_IS_BUTTON(w))
        gtk_button_set_label(GTK_BUTTON(w), _("More Info...").c_str());
    // No target means the kept addresses are used, which covers both English links and a language
    // outside the list.
    const auto target = window::helpLinkLanguage(lang, get("c_useEngLinks").isSet());
    for (const char* id : {"lb_homePage", "lb_community", "lb_techFAQ", "lb_reportBugs"}) {
        GtkWidget* w = widget(id);
        if (!w || !GTK_IS_LINK_BUTTON(w))
            continue;
        // The address the description gives is kept, so that the links can
        // go back to it when English links are chosen.
        auto* orig = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "qs-uri"));
        // Kept on the first run only: later the button may hold a translated address, and that
        // must not become the original. The copy is freed with the widget.
        if (!orig) {
            g_object_set_data_full(G_OBJECT(w), "qs-uri", g_strdup(gtk_link_button_get_uri(GTK_LINK_BUTTON(w))),
                                   g_free);
            orig = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "qs-uri"));
        }
        const std::string uri = target ? window::translatedLink(orig, *target) : std::string(orig);
        gtk_link_button_set_uri(GTK_LINK_BUTTON(w), uri.c_str());
    }
}

void GtkViewModel::onEnglishClicked(GtkWidget*)
{
    if (loadingConfig)
        return;
    if (styleEditor)
        window::editMarker(*this);
    if (userconfig)
        userconfig->set("init", "englinks", get("c_useEngLinks").isSet() ? "true" : "false");
    i18nizeURIs();
}

void GtkViewModel::checkUpdates()
{
    using namespace std::chrono;
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    const double started = duration<double>(startedtime.time_since_epoch()).count();
    double last = 0;
    if (userconfig)
        try {
            // A text that does not start with a number throws, and last stays 0, which
            // updateCheckDue takes for no check yet.
            last = std::stod(userconfig->get("init", "checkedupdate", "0"));
        } catch (const std::exception&) {
        }
    // The same five minutes are tested in updateCheckDue; the test here lets the log tell the two
    // reasons apart, so both limits must change together.
    if (now - started < 300) {
        QS_LOG(wlog(), logging::DEBUG) << "Check for updates didn't run as it hasn't been 5 mins since startup";
        return;
    }
    if (!window::updateCheckDue(now, started, last)) {
        QS_LOG(wlog(), logging::DEBUG)
            << "Check for updates didn't run as it hasn't been 24 hours since the last check";
        return;
    }
    // This time makes the next 24 hours not due; without userconfig it is not kept, and last is 0
    // again at the next call.
    if (userconfig)
        userconfig->set("init", "checkedupdate", std::to_string(now));
    // Releases are checked for on Windows only: this build records the
    // time of the check and fetches nothing (the Advanced page says so).
}

} // namespace qs
