// Highlights and background fills: the TeX macros leave one annotation per
// line of a highlighted or backed stretch of text; here they become one
// highlight with quad points, or a fill drawn under the page's text.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class QPDF;

namespace qs {

// Where a highlight starts or ends, from the job's ".parlocs" file.
struct AnnotPos {
    double x = 0, y = 0; // points
    int page = 0;        // counted from 1
};
struct AnnotRecord {
    std::optional<AnnotPos> start, end;
};

// The highlight records of a ".parlocs" text, by identifier: lines
// "\startannot{id}{x}{y}{page}" set the start and the end, lines
// "\endannot{id}{x}{y}{page}" the end (x and y in scaled points). Lines
// that do not read are skipped.
std::map<std::string, AnnotRecord> readAnnotRecords(std::string_view parlocs);

// Merges the /Highlight and /Background annotations of every page that
// share a /Ref: highlights into one annotation with /QuadPoints, backgrounds
// into a stepped fill under the page's content. The records of the parlocs
// file (when given and present) place the first and last line's ends.
void fixhighlights(QPDF& pdf, const std::optional<std::filesystem::path>& parlocs);

} // namespace qs
