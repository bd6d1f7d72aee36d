// The preview dialog's signal handlers by name (joined to the window's
// registry in handlers.cpp).
#include "mainwindow/frame/detail/handlers.h"

#include "mainwindow/frame/gtkview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/styles/stylelist.h"

#include <exception>
#include <typeinfo>

namespace qs::window {

namespace {

// Runs f with the preview once the window has one; an escaping exception is
// shown as an uncaught error.
template <typename F> void withPreview(GtkViewModel* v, F&& f)
{
    // A signal can arrive before the window has created its preview. It is then dropped, and
    // callers such as the TRUE-returning handlers below still return their fixed value.
    if (!v->preview)
        return;
    // These callbacks are called from GTK's C code, which an exception must not unwind through, so
    // the last chance to catch one is here. Only types derived from std::exception are caught.
    try {
        f(*v->preview);
    } catch (const std::exception& e) {
        v->doSysError(e.what(), typeid(e).name());
    }
}

// Builds one table entry for signals that pass just the widget and the user data. The lambda
// captures nothing, so the unary plus can turn it into the plain function pointer G_CALLBACK
// needs. The call text is pasted into the inner lambda, where it may name p (the preview) and w
// (the sender). Signals with more arguments or a return value need an entry written out by hand,
// as further down.
#define QS_PREVIEW_HANDLER(name, call)                                                                                 \
    {                                                                                                                  \
        name, G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {                                                          \
            (void)w;                                                                                                   \
            withPreview(v, [&](PreviewControl& p) { call; });                                                          \
        })                                                                                                             \
    }

} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// may be kept. Each key must be unique, because a map built from a list drops a repeated key
// without notice.
const std::map<std::string, GCallback>& previewHandlers()
{
    static const std::map<std::string, GCallback> m = {
        QS_PREVIEW_HANDLER("onClosePreview", p.onClosePreview()),
        QS_PREVIEW_HANDLER("onShowMainDialogClicked", p.onShowMainDialogClicked()),
        QS_PREVIEW_HANDLER("onEditingPgNum", p.onEditingPgNum()),
        QS_PREVIEW_HANDLER("onBookViewClicked", p.onBookViewClicked()),
        QS_PREVIEW_HANDLER("onZoomLevelChanged", p.onZoomLevelChanged()),
        QS_PREVIEW_HANDLER("onZoomFitClicked", p.onZoomFitClicked()),
        QS_PREVIEW_HANDLER("onZoom100Clicked", p.onZoom100Clicked()),
        QS_PREVIEW_HANDLER("onNavigatePageClicked", p.onNavigatePageClicked(w)),
        QS_PREVIEW_HANDLER("onSeekPage2fill", p.onSeekPage2fill(w)),
        QS_PREVIEW_HANDLER("locateOptionsChanged", p.locateOptionsChanged()),
        QS_PREVIEW_HANDLER("onPdfAdjOverlayChanged", p.onPdfAdjOverlayChanged()),
        QS_PREVIEW_HANDLER("onPdfParaBoxesChanged", p.onPdfParaBoxesChanged()),
        QS_PREVIEW_HANDLER("onPdfAnalysisChanged", p.onPdfAnalysisChanged()),
        QS_PREVIEW_HANDLER("showRulesClicked", p.showRulesClicked()),
        QS_PREVIEW_HANDLER("showGridClicked", p.showGridClicked()),
        QS_PREVIEW_HANDLER("showRulesOrGridClicked", p.showRulesOrGridClicked()),
        QS_PREVIEW_HANDLER("onRefreshGridDefaults", p.onRefreshGridDefaults()),
        QS_PREVIEW_HANDLER("onSavePDFasClicked", p.onSavePDFasClicked()),
        QS_PREVIEW_HANDLER("onOpenItClicked", p.onOpenItClicked()),
        QS_PREVIEW_HANDLER("onPrintItClicked", p.onPrintItClicked()),
        QS_PREVIEW_HANDLER("onCreateDiffClicked", p.onCreateDiffClicked()),
        QS_PREVIEW_HANDLER("onGenerateReportClicked", p.onGenerateReportClicked()),
        QS_PREVIEW_HANDLER("adjustGridSettings", p.adjustGridSettings()),
        QS_PREVIEW_HANDLER("onTechRefClicked", p.onTechRefClicked()),
        QS_PREVIEW_HANDLER("onAnalysisSettingsClicked", p.onAnalysisSettingsClicked()),
        // Also the link button's "activate-link": handled, so the button opens
        // no address of its own.
        {"onCatalogClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) -> gboolean {
             // The clicked widget is passed on, so the preview can tell the link button from other
             // senders.
             withPreview(v, [&](PreviewControl& p) { p.onCatalogClicked(w); });
             return TRUE;
         })},
        {"onSpinnerClicked", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) -> gboolean {
             // Event signals put a GdkEvent before the user data. Leaving that parameter out would
             // make v point at the event.
             withPreview(v, [](PreviewControl& p) { p.onSpinnerClicked(); });
             return TRUE;
         })},
        {"onPreviewDeleteEvent", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) -> gboolean {
             // TRUE stops GTK's default answer to a delete event, which destroys the window. What
             // closing means is thus left to onClosePreview, and the dialog can be shown again.
             withPreview(v, [](PreviewControl& p) { p.onClosePreview(); });
             return TRUE;
         })},
        {"onPDFviewerTabChanged", G_CALLBACK(+[](GtkNotebook*, GtkWidget*, guint page, GtkViewModel* v) {
             // The index comes with the signal as a guint, while the method takes an int.
             withPreview(v, [&](PreviewControl& p) { p.onPDFviewerTabChanged(static_cast<int>(page)); });
         })},
        {"onAnchorKeyRelease", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) -> gboolean {
             // FALSE lets the key event travel on to the entry's other handlers. The call needs
             // pdf_viewer to be set already, since only the preview itself is tested.
             withPreview(v, [](PreviewControl& p) { p.pdf_viewer->content().onAnchorKeyRelease(); });
             return FALSE;
         })},
        {"onStyleListMapped", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { fillStyleList(*v); })},
        {"pickToc", G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, GtkViewModel* v) {
             // The path belongs to the emitting tree view and is valid only during the signal, so
             // pickToc must use it at once or copy it.
             withPreview(v, [&](PreviewControl& p) { p.pdf_viewer->content().pickToc(path); });
         })},
    };
    return m;
}

} // namespace qs::window
