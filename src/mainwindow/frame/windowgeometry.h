// Where the main window and the preview dialog were left: kept per window in
// the per-user configuration's section "geometry" (keys "<window>_<field>")
// and put back at the next start, on the same monitor, or maximised there.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

class IniFile;

struct WindowGeometry {
    int x = -1, y = -1;
    int width = 800, height = 600;
    bool maximized = false;
    int monitor = 0;
    int mon_x = 0, mon_y = 0, mon_w = 0, mon_h = 0;
    int outer_w = 0, outer_h = 0;
    int dx = 0, dy = 0;

    // The window's geometry now; none when it is not realised.
    static std::optional<WindowGeometry> fromDialog(GtkWindow* w);
    // The saved geometry (defaults for missing or unreadable keys; only the
    // fields from x to mon_h are read back).
    static WindowGeometry fromConfig(const IniFile& cfg, const std::string& name);
    // Writes every field, making the section when missing.
    void toConfig(IniFile& cfg, const std::string& name) const;
};

struct MonitorRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const MonitorRect&) const = default;
};

// The monitor to restore on: the first whose rectangle equals the saved one,
// else the saved index when it exists, else 0.
int chooseMonitor(const WindowGeometry& g, const std::vector<MonitorRect>& monitors);
// The saved position kept on the monitor: at least its top-left corner, at
// most its far edge minus the window's size (the left and top edges win).
std::pair<int, int> clampOnto(const WindowGeometry& g, const MonitorRect& m, int width, int height);

// Places windows one after the other on the main loop, then calls done;
// stops as soon as their owner (alive) has gone.
void restoreWindows(std::vector<std::pair<GtkWindow*, WindowGeometry>> tasks, std::function<void()> done,
                    std::weak_ptr<const bool> alive);

} // namespace qs
