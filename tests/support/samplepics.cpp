// qs_samplepics: draws sample pictures of our own for tests, benchmarks and
// the sample print (nothing is taken from elsewhere).
//   qs_samplepics OUTDIR [COUNT [WIDTH HEIGHT]]
// writes COUNT pictures (default 6) named after the illustration series
// ("ab00001.jpg", "cn00002.png" ...): numbered coloured panels with a
// shape, in turn JPEG, PNG with transparency, TIFF and a tall, narrow JPEG;
// each also gets a dark border (for cropping).
//   qs_samplepics OUTDIR --pdf NAME [WIDTH HEIGHT]
// writes one page of line art (a map with a coast, a route and place
// names) as a vector PDF, WIDTH by HEIGHT points (default 400 by 300).
#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char* kCodes[] = {"ab", "cn", "dy", "hk", "lb", "mh", "wa", "gt"};

GdkPixbuf* toPixbuf(cairo_surface_t* s, bool alpha)
{
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
    const int n = gdk_pixbuf_get_n_channels(pb), ps = gdk_pixbuf_get_rowstride(pb);
    guchar* out = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* p = data + y * stride + x * 4; // BGRA, premultiplied
            const unsigned a = p[3];
            auto un = [&](unsigned v) { return a ? std::min(255u, (v * 255 + a / 2) / a) : 0u; };
            guchar* q = out + y * ps + x * n;
            q[0] = static_cast<guchar>(un(p[2]));
            q[1] = static_cast<guchar>(un(p[1]));
            q[2] = static_cast<guchar>(un(p[0]));
            if (alpha)
                q[3] = static_cast<guchar>(a);
        }
    return pb;
}

// A map drawn as vector line art.
int writeMap(const std::string& path, double w, double h)
{
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.85, 0.92, 1.0); // the sea
    cairo_paint(cr);
    cairo_move_to(cr, 0, h * 0.3); // the coast
    cairo_curve_to(cr, w * 0.3, h * 0.2, w * 0.4, h * 0.6, w, h * 0.45);
    cairo_line_to(cr, w, h);
    cairo_line_to(cr, 0, h);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.93, 0.88, 0.72);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.3, 0.25, 0.15);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    const double dash[] = {6, 4}; // the route
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, w * 0.15, h * 0.8);
    cairo_curve_to(cr, w * 0.4, h * 0.7, w * 0.6, h * 0.9, w * 0.85, h * 0.65);
    cairo_set_source_rgb(cr, 0.7, 0.1, 0.1);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, h * 0.06);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    for (const auto& [x, y, name] : {std::tuple{0.15, 0.8, "Bethlehem"}, std::tuple{0.85, 0.65, "Moab"}}) {
        cairo_arc(cr, w * x, h * y, 3, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_move_to(cr, w * x + 5, h * y - 5);
        cairo_show_text(cr, name);
    }
    cairo_destroy(cr);
    cairo_surface_finish(s);
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok)
        std::fprintf(stderr, "qs_samplepics: %s: cannot write\n", path.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qs_samplepics OUTDIR [COUNT [WIDTH HEIGHT]]\n"
                             "       qs_samplepics OUTDIR --pdf NAME [WIDTH HEIGHT]\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (argc > 3 && std::string(argv[2]) == "--pdf")
        return writeMap(dir + "/" + argv[3], argc > 5 ? std::atof(argv[4]) : 400, argc > 5 ? std::atof(argv[5]) : 300);
    const int count = argc > 2 ? std::atoi(argv[2]) : 6;
    const int W = argc > 4 ? std::atoi(argv[3]) : 800, H = argc > 4 ? std::atoi(argv[4]) : 560;
    for (int i = 1; i <= count; ++i) {
        const int kind = (i - 1) % 4; // 0 jpg, 1 png+alpha, 2 tif, 3 tall jpg
        const int w = kind == 3 ? H / 2 : W, h = H;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(s);
        const double hue = std::fmod(i * 0.37, 1.0);
        if (kind == 1) { // transparent corners
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            cairo_paint(cr);
            cairo_arc(cr, w / 2.0, h / 2.0, std::min(w, h) * 0.48, 0, 2 * M_PI);
            cairo_clip(cr);
        }
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05); // the dark border
        cairo_paint(cr);
        cairo_rectangle(cr, 12, 12, w - 24, h - 24);
        cairo_set_source_rgb(cr, 0.55 + 0.4 * hue, 0.75 - 0.3 * hue, 0.45 + 0.2 * (1 - hue));
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.15, 0.2 + 0.5 * hue, 0.5);
        cairo_arc(cr, w * 0.3, h * 0.6, std::min(w, h) * 0.2, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_move_to(cr, w * 0.55, h * 0.8);
        cairo_line_to(cr, w * 0.75, h * 0.25);
        cairo_line_to(cr, w * 0.92, h * 0.8);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.6, 0.3, 0.1);
        cairo_fill(cr);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, h * 0.18);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_move_to(cr, w * 0.08, h * 0.28);
        cairo_show_text(cr, std::to_string(i).c_str());
        cairo_destroy(cr);
        cairo_surface_flush(s);
        char name[64];
        static const char* ext[] = {"jpg", "png", "tif", "jpg"};
        std::snprintf(name, sizeof name, "%s%05d.%s", kCodes[(i - 1) % 8], i, ext[kind]);
        const std::string path = dir + "/" + name;
        GdkPixbuf* pb = toPixbuf(s, kind == 1);
        GError* err = nullptr;
        const char* type = kind == 1 ? "png" : kind == 2 ? "tiff" : "jpeg";
        if (!gdk_pixbuf_save(pb, path.c_str(), type, &err, nullptr)) {
            std::fprintf(stderr, "qs_samplepics: %s: %s\n", path.c_str(), err ? err->message : "cannot write");
            return 1;
        }
        g_object_unref(pb);
        cairo_surface_destroy(s);
    }
    return 0;
}
