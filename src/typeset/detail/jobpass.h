// What the job's XeTeX passes share between the one run of a job and its
// parts typeset side by side (runjob.cpp, runapart.cpp).
#pragma once

#include "typeset/runjob.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qs::jobpass {

LayoutSteps& layoutSteps();

// The passes a print may take while a cut-out runs past its column's foot.
inline constexpr int kCutOutPasses = 5;

// A file's text, undecodable bytes dropped; empty when it does not exist.
std::string readfile(const std::filesystem::path& p);
std::vector<std::string> splitLines(const std::string& text);
bool hasLineStarting(std::string_view text, std::string_view start);
// Whether a picture in the text took its side from a page of the other
// kind than the one it was shipped on: the log's "PICSIDE: n page" lines
// against the pages of `picpages`.
bool picturesChangedSide(const std::string& log, const std::string& picpages);
// The last error line ("! ...") XeTeX wrote to its terminal: the one that
// ends a pass can be there alone ("! Unable to read an entire line").
std::string lastTexError(const std::string& output);
// Whether the ".delayed" file's lines ask for another pass ("\Rerun{").
bool delayedAsksRerun(const std::filesystem::path& delayed);

} // namespace qs::jobpass
