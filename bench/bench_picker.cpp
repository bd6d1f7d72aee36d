// The illustration picker showing an image set of 500 pictures: from the
// click that opens it until every thumbnail is drawn in its grid (the
// window itself already built, as a user meets it), and the whole process.
// The set (JPEG pictures of 600 x 420 pixels) is made once into the folder
// given. Usage: bench_picker FOLDER [COUNT]
#include "core/options.h"
#include "core/project.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/picedit.h"
#include "services/base/datadir.h"
#include "services/ini.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Makes the pictures that are not in the folder yet. A file that exists is kept as it is, so after
// the first run this costs little more than one existence check per picture; a changed pattern
// below shows only in a folder without the old files.
static void makeSet(const fs::path& set, int count)
{
    fs::create_directories(set / "images");
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ab%05d.jpg", i);
        const fs::path f = set / "images" / name;
        if (fs::exists(f))
            continue;
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 600, 420);
        const int rs = gdk_pixbuf_get_rowstride(pb);
        guchar* px = gdk_pixbuf_get_pixels(pb);
        for (int y = 0; y < 420; ++y)
            for (int x = 0; x < 600; ++x) {
                // Rows are addressed by the rowstride, which may be larger than the 1800 bytes of
                // 600 RGB pixels because rows can be padded. Three bytes per pixel holds because
                // the pixbuf has no alpha channel.
                guchar* p = px + y * rs + x * 3;
                // The picture number shifts the pattern, so neighbouring pictures differ. The mask
                // wraps each sum into a byte: x = 599 in picture 1 gives 4193 + 31 = 4224, stored
                // as 128.
                p[0] = static_cast<guchar>((x * 7 + i * 31) & 255);
                p[1] = static_cast<guchar>((y * 5 + i * 17) & 255);
                p[2] = static_cast<guchar>(((x ^ y) + i) & 255);
            }
        gdk_pixbuf_save(pb, f.c_str(), "jpeg", nullptr, "quality", "85", nullptr);
        g_object_unref(pb);
    }
}

int main(int argc, char** argv)
{
    const auto start = Clock::now();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_picker FOLDER [COUNT]\n");
        return 2;
    }
    const int count = argc > 2 ? std::stoi(argv[2]) : 500;
    const fs::path set = fs::path(argv[1]) / "benchset";
    gtk_init(&argc, &argv);
    makeSet(set, count);
    const auto made = Clock::now();
    qs::ProjectList tree;
    qs::Options opts;
    qs::IniFile user;
    qs::GtkViewModel v(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
    if (!v.setup_ini())
        return 1;
    // The main window is shown and its pending events are handled before the opening clock starts,
    // so its cost counts as window building and not as opening the picker.
    gtk_widget_show(v.widget("quireset"));
    while (gtk_events_pending())
        gtk_main_iteration();
    const auto open = Clock::now();
    qs::window::ThumbnailDialog picker(v);
    picker.setImageset(set);
    const auto filled = Clock::now();
    GtkWidget* dlg = v.widget("dlg_imagePicker");
    gtk_window_resize(GTK_WINDOW(dlg), 760, 560);
    gtk_widget_show(dlg);
    // Layout happens while these events run. The allocation read below depends on it, so the
    // dialog must be shown and the queue emptied first.
    while (gtk_events_pending())
        gtk_main_iteration();
    // Every tile drawn: the whole grid painted once off screen.
    GtkWidget* grid = v.widget("box_images");
    GtkAllocation a;
    gtk_widget_get_allocation(grid, &a);
    // A grid without width or height still gets a surface of one pixel.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, a.width), std::max(1, a.height));
    cairo_t* cr = cairo_create(s);
    gtk_widget_draw(grid, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // Read after the drawing has ended, so the time includes painting the tiles outside the
    // visible part of the dialog too.
    const auto shown = Clock::now();
    auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf("picker: %zu tiles, %d thumbnails made, shown in %.3f s after opening (grid filled in %.3f s, "
                "drawn in %.3f s); window built in %.3f s; process until shown %.3f s (set ready at %.3f s)\n",
                picker.shown().size(), picker.thumbnailsMade, secs(shown - open), secs(filled - open),
                secs(shown - filled), secs(open - made), secs(shown - start), secs(made - start));
    if (secs(shown - open) >= 1.0)
        std::printf("over the limit: 500 thumbnails must be shown within 1 s of opening the picker\n");
    // Success needs both conditions: 500 thumbnails in 0.8 s returns 0, while 499 in 0.8 s returns
    // 1 without the message above. Exactly 1.0 s fails, as it does there.
    return picker.thumbnailsMade == count && secs(shown - open) < 1.0 ? 0 : 1;
}
