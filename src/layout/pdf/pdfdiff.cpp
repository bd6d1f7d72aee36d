/*
 * Compares two PDFs as rendered page images and writes a third PDF that marks where they differ.
 * One renderer per document turns page i of each into an RGB image at the same scale; the
 * comparison weighs the grey differences and gathers the marked pages in memory. They are written
 * under a temporary name, read back, and only then renamed over the output. When no difference is
 * found or none can be made, removal of an earlier output is attempted. The page rendering also
 * serves a second entry point that hands the images to a callback one by one.
 */
#include "layout/detail/pdfdiff.h"

#include "layout/layouterror.h"
#include "services/base/error.h"
#include "services/colours.h"
#include "services/files/pdfconfig.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

namespace qs {

namespace fs = std::filesystem;

namespace {

// An empty text gives dflt; a text with "rgb" or a comma takes the 0..255 branch, and anything
// else goes to coltoonemax as it is.
std::array<double, 3> colourOr(const std::string& text, std::array<double, 3> dflt)
{
    if (text.empty())
        return dflt;
    if (text.find("rgb") != std::string::npos || text.find(',') != std::string::npos) {
        // "rgb(r, g, b)" in 0..255
        const auto f = coltoonemax(text);
        // The factor 256/255 stretches the result so that the top of the scale reaches 1.0, and
        // min stops it from going past.
        return {std::min(1.0, f[0] * 256 / 255), std::min(1.0, f[1] * 256 / 255), std::min(1.0, f[2] * 256 / 255)};
    }
    return coltoonemax(text);
}

} // namespace

namespace {

// One document's pages rendered on request.
class Renderer {
public:
    // The scale is pixels per point, with 72 points to the inch. A dpi of 0 selects 3.0, which is
    // 216 dpi: a page of 612 x 792 points becomes 1836 x 2376 pixels.
    Renderer(const fs::path& pdf, int dpi) : scale_(dpi == 0 ? 3.0 : dpi / 72.0)
    {
        GError* err = nullptr;
        // The path is made absolute first because g_filename_to_uri rejects a relative one. If no
        // URI comes back, poppler is not called, so err is never passed on while already set. A
        // failure shows only as a null doc_, which ok() reports.
        gchar* uri = g_filename_to_uri(fs::absolute(pdf).c_str(), nullptr, &err);
        doc_ = uri ? poppler_document_new_from_file(uri, nullptr, &err) : nullptr;
        g_free(uri);
        g_clear_error(&err);
    }
    ~Renderer()
    {
        if (doc_)
            g_object_unref(doc_);
    }
    // The destructor gives back the one reference held in doc_, so a copy would release it twice.
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool ok() const { return doc_ != nullptr; }
    int count() const { return doc_ ? poppler_document_get_n_pages(doc_) : 0; }

    // Page i on white; nothing when it cannot be had. oom is set when the
    // surface could not be made.
    std::optional<RgbImage> render(int i, bool& oom) const
    {
        oom = false;
        PopplerPage* page = poppler_document_get_page(doc_, i);
        if (!page)
            return std::nullopt;
        double w = 0, h = 0;
        poppler_page_get_size(page, &w, &h);
        // Pixel sizes are cut to whole numbers, while w and h keep the exact size in points for
        // the page written later.
        RgbImage img{static_cast<int>(w * scale_), static_cast<int>(h * scale_), w, h, {}};
        cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
        if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surf);
            g_object_unref(page);
            oom = true;
            return std::nullopt;
        }
        cairo_t* cr = cairo_create(surf);
        cairo_scale(cr, scale_, scale_);
        // PDF pages have no background of their own. Painting white first makes the pixels opaque,
        // so the premultiplied ARGB values read below are the plain colours.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        poppler_page_render_for_printing(page, cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixel memory is read directly.
        cairo_surface_flush(surf);
        const unsigned char* data = cairo_image_surface_get_data(surf);
        const int stride = cairo_image_surface_get_stride(surf);
        img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
        for (int y = 0; y < img.height; ++y) {
            // Source rows are stepped by cairo's stride, while img.rgb is packed with three bytes
            // a pixel and no padding. ARGB32 pixels are native 32-bit words, so shifts find red,
            // green and blue whatever the byte order.
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            for (int x = 0; x < img.width; ++x) {
                unsigned char* o = &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
                o[0] = static_cast<unsigned char>(row[x] >> 16);
                o[1] = static_cast<unsigned char>(row[x] >> 8);
                o[2] = static_cast<unsigned char>(row[x]);
            }
        }
        cairo_surface_destroy(surf);
        g_object_unref(page);
        return img;
    }

private:
    PopplerDocument* doc_ = nullptr;
    double scale_;
};

} // namespace

// Returns false only when the document cannot be opened. Stopping early, because the callback
// returned false or a surface could not be made, still returns true. A page that cannot be had is
// skipped, so the callback may see fewer images than the document has pages.
bool pdfimages(const fs::path& pdf, int dpi, const std::function<bool(RgbImage&&)>& each)
{
    Renderer r(pdf, dpi);
    if (!r.ok())
        return false;
    for (int i = 0; i < r.count(); ++i) {
        bool oom = false;
        auto img = r.render(i, oom);
        if (oom)
            break;
        if (img && !each(std::move(*img)))
            break;
    }
    return true;
}

namespace {

// Weighted grey of one RGB triple. The weights add up to 1000 and the 500 rounds to nearest: (10,
// 0, 0) gives (2990 + 500) / 1000 = 3.
unsigned char grey(const unsigned char* p)
{
    return static_cast<unsigned char>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
}

} // namespace

// Returns outname when a difference was written, or else one of the kDiff codes. Throws
// LayoutError when the result cannot be written or put in place.
std::variant<fs::path, int> createDiff(const fs::path& pdfname, const fs::path& othername, const fs::path& outname,
                                       const DiffErrorHook& doError, const DiffSettings& st)
{
    const auto fromBase = colourOr(st.color, {240 / 255.0, 0, 0});
    const auto fromNew = colourOr(st.oldcolor, {0, 0, 240 / 255.0});
    std::error_code ec;
    // A difference that cannot be made leaves no older one under its name,
    // where it would pass for this one's (never the PDFs compared).
    auto failed = [&](int code) {
        // The code is handed straight back, so a caller can clean up and return in one statement.
        // The throwing paths pass 0 and ignore the result.
        std::error_code e;
        if (fs::exists(outname, e) && !fs::equivalent(outname, pdfname, e) && !fs::equivalent(outname, othername, e)) {
            fs::remove(outname, e);
            if (e)
                QS_LOG(logging::getLogger("pdfdiff"), logging::WARNING)
                    << "The earlier difference PDF " << outname.string() << " cannot be removed: " << e.message();
        }
        return code;
    };
    if (!fs::exists(othername, ec))
        return failed(kDiffNoBase);

    std::vector<RgbImage> result;
    bool differs = false, sizeError = false;
    // Both get the same dpi, so equal pixel positions stand for equal places on the page.
    Renderer newDoc(pdfname, st.dpi), baseDoc(othername, st.dpi);
    if (!newDoc.ok() || !baseDoc.ok())
        return failed(kDiffNoRenderer); // nothing that could be rendered
    // Judges one pair of pages and appends the marked page to result. Returns false to end the
    // loop over the pages, true to go on.
    auto compare = [&](RgbImage& now, RgbImage& base) {
        // Only the area common to both pages is measured.
        const int w = std::min(now.width, base.width), h = std::min(now.height, base.height);
        std::vector<unsigned char> mask(static_cast<std::size_t>(w) * h);
        std::vector<long long> hist(256, 0);
        bool any = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* a = &base.rgb[(static_cast<std::size_t>(y) * base.width + x) * 3];
                const unsigned char* b = &now.rgb[(static_cast<std::size_t>(y) * now.width + x) * 3];
                unsigned char d3[3];
                for (int c = 0; c < 3; ++c)
                    d3[c] = static_cast<unsigned char>(std::abs(int(a[c]) - int(b[c])));
                const unsigned char d = grey(d3);
                mask[static_cast<std::size_t>(y) * w + x] = d;
                ++hist[d];
                any = any || d != 0;
            }
        double weight = 0;
        // Differences of 12 or less carry no weight, which keeps faint rendering noise from
        // counting as a change. With the threshold of 2.0, 40 pixels differing by 13 give 520 /
        // 256 = 2.03 and count; 39 such pixels give 1.98 and do not.
        for (int i = 13; i < 256; ++i)
            weight += static_cast<double>(i) * hist[i] / 256;
        const bool changed = any && weight >= 2.0;
        if (!changed && st.onlydiffs)
            return true;
        if (changed) {
            // Pages of another size, larger or smaller, compare nothing.
            if (now.width != base.width || now.height != base.height) {
                sizeError = true;
                return false;
            }
            differs = true;
        }
        // With maxdiff even the faintest difference becomes fully opaque. Otherwise the mask value
        // sets the opacity, so a difference of 51 is laid on at 51 / 255 = 0.2.
        if (st.maxdiff)
            for (auto& m : mask)
                if (m)
                    m = 255;
        // The new page, faded, with the signed difference over it.
        RgbImage out{now.width, now.height, now.ptWidth, now.ptHeight, std::vector<unsigned char>(now.rgb.size())};
        for (int y = 0; y < now.height; ++y)
            for (int x = 0; x < now.width; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * now.width + x) * 3;
                const unsigned char* b = &now.rgb[at];
                double faded[3];
                const double mean = 128; // contrast around the middle grey
                // Lowers the contrast, then brightens. White stays at 255 after the clamp, while
                // black becomes (-89.6 + 128) * 1.5 = 57.6, a dark grey that leaves the marks
                // visible.
                for (int c = 0; c < 3; ++c)
                    faded[c] = std::clamp(((b[c] - mean) * 0.7 + mean) * 1.5, 0.0, 255.0);
                // Pages with no counted change may differ in size, so pixels outside the common
                // area get no overlay and are not looked up in mask or base.
                const bool inside = x < w && y < h;
                const double alpha = inside ? mask[static_cast<std::size_t>(y) * w + x] / 255.0 : 0;
                double over[3] = {255, 255, 255};
                if (inside && alpha > 0) {
                    const unsigned char* a = &base.rgb[(static_cast<std::size_t>(y) * base.width + x) * 3];
                    // The sign tells which page is darker. Where the base is darker by 64 or more,
                    // s falls to 0 and gives fromBase; where the new page is darker by as much, s
                    // reaches 255 and gives fromNew.
                    const double s = std::clamp((double(grey(a)) - double(grey(b))) * 2 + 127, 0.0, 255.0);
                    // fromBase at 0, white at the middle, fromNew at 255.
                    for (int c = 0; c < 3; ++c) {
                        const double lo = fromBase[c] * 255, hi = fromNew[c] * 255;
                        over[c] = s <= 127.5 ? lo + (255 - lo) * (s / 127.5) : 255 + (hi - 255) * ((s - 127.5) / 127.5);
                    }
                }
                for (int c = 0; c < 3; ++c)
                    out.rgb[at + c] = static_cast<unsigned char>(faded[c] * (1 - alpha) + over[c] * alpha);
            }
        result.push_back(std::move(out));
        // Unchanged pages count towards the limit too when onlydiffs is off. A limit of 0 or less
        // means none.
        return !(st.limit > 0 && static_cast<int>(result.size()) >= st.limit);
    };
    // Both documents in step, one page of each at a time.
    const int pages = std::min(newDoc.count(), baseDoc.count());
    for (int i = 0; i < pages; ++i) {
        bool oom = false;
        auto now = newDoc.render(i, oom);
        // The base page is not attempted once the first render has run out of memory, since render
        // would reset the flag.
        auto base = oom ? std::nullopt : baseDoc.render(i, oom);
        if (oom || !now || !base)
            break;
        if (!compare(*now, *base))
            break;
    }
    // One changed page of another size drops the pages gathered before it.
    if (sizeError) {
        if (doError) {
            ErrorOptions o;
            o.title = _("Difference Error");
            o.threaded = true;
            doError(_("Page sizes differ between output and base. Cannot create a difference."), std::nullopt, o);
        }
        return failed(kDiffPageSizes);
    }
    // Pages without a counted change may be in result as well, so its being filled is not enough;
    // differs must be set.
    if (differs && !result.empty()) {
        // The temporary file lies beside the output, so the rename stays within one directory and
        // the old file is kept until the new one has been checked.
        const fs::path tmp = outname.string() + ".part";
        cairo_surface_t* pdf = cairo_pdf_surface_create(tmp.c_str(), result.front().ptWidth, result.front().ptHeight);
        cairo_t* cr = cairo_create(pdf);
        for (const auto& page : result) {
            // The size must be set before anything is drawn on the current page, as it applies to
            // that page and those after it.
            cairo_pdf_surface_set_size(pdf, page.ptWidth, page.ptHeight);
            cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height);
            unsigned char* data = cairo_image_surface_get_data(img);
            const int stride = cairo_image_surface_get_stride(img);
            for (int y = 0; y < page.height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(y) * stride);
                for (int x = 0; x < page.width; ++x) {
                    const unsigned char* p = &page.rgb[(static_cast<std::size_t>(y) * page.width + x) * 3];
                    row[x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                }
            }
            // Cairo has to be told that the pixels were written behind its back.
            cairo_surface_mark_dirty(img);
            cairo_save(cr);
            // Maps pixels back to points: 612 points over 1836 pixels is a scale of 1/3, so the
            // page keeps its printed size.
            cairo_scale(cr, page.ptWidth / page.width, page.ptHeight / page.height);
            cairo_set_source_surface(cr, img, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(img);
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        // Finishing writes out the rest of the PDF, so the status is asked for only afterwards to
        // catch late write errors too.
        cairo_surface_finish(pdf);
        const bool ok = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(pdf);
        // Read back before it replaces the old one: a full disk leaves a
        // file cut short.
        const auto fault = ok ? writtenPdfFault(tmp, std::nullopt, result.size()) : std::nullopt;
        if (!ok || fault) {
            fs::remove(tmp, ec);
            failed(0);
            throw LayoutError("Cannot write the difference PDF " + outname.string() + (fault ? ": " + *fault : ""));
        }
        fs::rename(tmp, outname, ec);
        if (ec) {
            // The message is taken before the remove below overwrites ec.
            const std::string why = ec.message();
            fs::remove(tmp, ec);
            failed(0);
            throw LayoutError("Cannot replace the difference PDF " + outname.string() + ": " + why);
        }
        return outname;
    }
    // Nothing differed, so an output left from an earlier run is out of date.
    if (fs::exists(outname, ec)) {
        fs::remove(outname, ec);
        if (ec) {
            QS_LOG(logging::getLogger("pdfdiff"), logging::WARNING)
                << "No changes were detected between the two PDFs, but the (old) _diff PDF appears to be open and "
                   "so cannot be deleted.";
            return kDiffCannotRemove;
        }
    }
    return kDiffNone;
}

} // namespace qs
