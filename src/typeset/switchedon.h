// What a configuration switches on that reaches the print beyond its own
// values: TeX additions, change rules, extra style sheets, a processing
// script, and the files its file settings name (decorations, front and back
// PDFs, the watermark, the picture folder, the cross-reference list, the
// module, the difference base), each with whether it is there on this
// machine. The window lists them before the first print of settings that
// arrived from elsewhere.
#pragma once

#include <string>
#include <vector>

namespace qs {

class ViewModel;

struct SwitchedOn {
    std::string what; // what is switched on, as the user knows it
    std::string file; // the file or folder it uses (empty: the program's own)
    bool missing = false;
};

std::vector<SwitchedOn> switchedOn(const ViewModel& view);

} // namespace qs
