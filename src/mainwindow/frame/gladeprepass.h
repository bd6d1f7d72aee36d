// The pass over the interface description before the builder loads it:
// translatable texts and "name" properties are translated, image file names
// made absolute, the names, tooltips and labels indexed for the settings
// search, the controls and radio groups collected, and the copyright and
// colophon buffers and views turned into source buffers and views. Plain XML
// work (no display).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qs::window {

struct GladeIndex {
    // The description as the builder loads it.
    std::string xml;
    // Lower-case text of a name, tooltip or label -> (widget id, weight: 1
    // for a tooltip, 4 for a name or label); a later text replaces an earlier.
    std::map<std::string, std::pair<std::string, int>> finddata;
    // Widget id -> its translated "name" property.
    std::map<std::string, std::string> widgetnames;
    // Ids of controls (by prefix), in document order.
    std::vector<std::string> allControls;
    // Button ids (btn_) that are no setting of the vocabulary.
    std::set<std::string> btnControls;
    // Radio group -> value names.
    std::map<std::string, std::set<std::string>> radios;
    // Every signal handler the description names, in document order.
    std::vector<std::string> handlers;
};

struct GladePrepassOptions {
    std::filesystem::path datadir;                            // image file names are made absolute against it
    std::set<std::string> vocabularyButtons;                  // btn_ ids that are settings
    std::function<std::string(const std::string&)> translate; // default: the message catalogue
};

// Throws std::runtime_error with the line and column when the text is not
// well-formed XML (or declares entities).
GladeIndex gladePrepass(const std::string& text, const GladePrepassOptions& opts);

// Whether an id's prefix (the text before the first "_") is a control prefix.
bool isControlId(const std::string& id);
// The group and value of a radio button id "r_<group>_<value>" (the value
// after the last "_"); false when the id has no second "_".
bool splitRadioId(const std::string& id, std::string& group, std::string& value);

} // namespace qs::window
