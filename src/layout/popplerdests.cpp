// Named destinations of a PDF through poppler-glib (no display needed).
#include "layout/layouterror.h"
#include "layout/parlocs.h"
#include "services/base/error.h"

#include <glib.h>
#include <poppler.h>

#include <stdexcept>

namespace qs {

namespace {

class PopplerDestSource : public DestSource {
public:
    // Throws LayoutError when the file cannot be opened, so an object that exists always holds a
    // document.
    explicit PopplerDestSource(const std::filesystem::path& pdf)
    {
        GError* err = nullptr;
        // The path is made absolute first because GLib refuses to build a URI from a relative one.
        gchar* uri = g_filename_to_uri(std::filesystem::absolute(pdf).c_str(), nullptr, &err);
        if (uri) {
            doc_ = poppler_document_new_from_file(uri, nullptr, &err);
            g_free(uri);
        }
        // Both failures end here: without a URI the document was never tried, and err holds the
        // reason. The message is copied before the error is freed.
        if (!doc_) {
            std::string msg = err ? err->message : "cannot open";
            if (err)
                g_error_free(err);
            throw LayoutError(pdf.string() + ": " + msg);
        }
    }
    ~PopplerDestSource() override { g_object_unref(doc_); }

    std::vector<ParDest> namedDests() override
    {
        std::vector<ParDest> out;
        GTree* tree = poppler_document_create_dests_tree(doc_);
        if (!tree)
            return out;
        // GLib takes a plain function pointer, so the lambda captures nothing and reaches the
        // result through the data argument.
        g_tree_foreach(
            tree,
            [](gpointer key, gpointer value, gpointer data) -> gboolean {
                auto* o = static_cast<std::vector<ParDest>*>(data);
                auto* d = static_cast<PopplerDest*>(value);
                // Keys are escaped byte strings: back to the name's bytes.
                std::string n;
                if (key) {
                    gsize len = 0;
                    guint8* b = poppler_named_dest_to_bytestring(static_cast<const char*>(key), &len);
                    if (b) {
                        n.assign(reinterpret_cast<const char*>(b), len);
                        g_free(b);
                    }
                }
                if (d)
                    o->push_back({n, d->page_num, d->left, d->top});
                // FALSE lets the walk go on; TRUE would end it at this entry.
                return FALSE;
            },
            &out);
        // Names and positions have been copied into out, so nothing returned points into the tree.
        g_tree_destroy(tree);
        return out;
    }

private:
    PopplerDocument* doc_ = nullptr;
};

} // namespace

std::unique_ptr<DestSource> popplerDests(const std::filesystem::path& pdf)
{
    return std::make_unique<PopplerDestSource>(pdf);
}

} // namespace qs
