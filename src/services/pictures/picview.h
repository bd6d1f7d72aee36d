// What the picture list and the picture checks need of the desktop program:
// the picture-list editor, to which a list hands itself for display, and one
// widget of the main window whose sensitivity the checks switch. Headless
// runs have neither; the desktop layer implements them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qs {

class Piclist;

// The desktop's picture-list editor.
class PicListEditor {
public:
    virtual ~PicListEditor() = default;
    // Empties the editor's table and fills it with the list's pictures in
    // reference order (refSort of the anchor), keeping only those whose
    // anchor's first three characters are among bks when bks is given and not
    // empty; then selects the first row. A null list empties the table.
    virtual void load(const Piclist* picinfo, const std::optional<std::vector<std::string>>& bks) = 0;
};

// Switches a window widget (by widget id) on or off.
using WidgetSensitivity = std::function<void(const std::string& wid, bool sensitive)>;

} // namespace qs
