// The border and image dialogs of the box styles (sidebars, the heading and
// title boxes, the text border) and the window's handlers around them: the
// controllers read a marker's border or image from the style sheet, fill and
// run their dialog (the border dialog with a live preview of the box) and
// write the result back into the configuration's editable style sheet. A
// locked configuration is never written.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

namespace qs {

class GtkViewModel;
class StyleEditor;

namespace window {

// The border keys of a box style and the dialog's widgets, in order.
struct BorderField {
    const char* key;
    const char* widget;
};
const std::array<BorderField, 14>& borderFields();

// The border of one marker as the dialog edits it.
struct BorderStyle {
    // By style key: the value as text; absent when the style has none.
    std::map<std::string, std::optional<std::string>> fields;
    unsigned sides = 0; // the side bits of borderstyle.h
    GtkViewModel* view = nullptr;

    // Fills dlg_borders, runs it and, on OK, reads it back; true for OK.
    bool run(GtkViewModel& view);
    // Writes the fields that are set and the sides into the marker's style.
    void toStyle(StyleEditor& se, const std::string& mkr) const;
    // The live preview: sensitivities, symmetrical paddings, the box drawn.
    void onSBborderSettingsChanged();
    void boxPaddingUniformClicked();
    void bdrPaddingUniformClicked();
};
// The marker's border, or none when it names no side.
std::optional<BorderStyle> borderStyleFromStyle(const StyleEditor& se, const std::string& mkr);

// A background or foreground image of one marker.
struct ImageStyle {
    explicit ImageStyle(bool isBackground = true) : isbg(isBackground) {}
    bool isbg;
    std::optional<std::string> filename, width, height, color, alpha, low, scaleto, oversize;
    std::optional<bool> lockratio;
    std::optional<std::string> pos, position, lines; // foreground only

    bool run(GtkViewModel& view);
    void toStyle(StyleEditor& se, const std::string& mkr) const;
    void removeStyle(StyleEditor& se, const std::string& mkr) const;
};
// The marker's image of that kind, or none when neither sheet has one.
// Throws qs::Error for a position code of an unknown kind.
std::optional<ImageStyle> imageStyleFromStyle(const StyleEditor& se, const std::string& mkr, bool isbg);

// Set-up: the text border button of the Tabs and Borders page says what it
// opens.
void connectSidebarDialogs(GtkViewModel& m);

// The style editor's dialogs for a marker; false when cancelled or refused
// (a locked configuration: the status line says so).
bool sidebarBorderDialog(GtkViewModel& m, const std::string& mkr);
bool sidebarImageDialog(GtkViewModel& m, const std::string& mkr, bool isbg);

// The three boxes whose printing follows page options: the style's
// TextProperties become "publishable verse" or "nonpublishable verse".
// False when the marker is missing (nothing changes).
bool setPublishableTextBorder(GtkViewModel& m);
bool setPublishableSectionBorder(GtkViewModel& m);
bool setPublishableTitleBorder(GtkViewModel& m);

// The default colophon: the diglot one or the plain one, its picture
// credits in the interface language where a localised macro exists.
std::string defaultColophon(bool diglot, const std::string& lang);

} // namespace window
} // namespace qs
