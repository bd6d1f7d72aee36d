// The Cover tab: the spine width from the page count and the paper.
#include "mainwindow/gtkview.h"

#include <cstdio>

namespace qs {

double window::spineWidthMM(double thicknessOrWeight, bool byWeight, double pages, double adjustMM)
{
    // Paper weight in grams per square metre gives its thickness in
    // micrometres divided by 0.845; two pages to a sheet.
    const double micrometres = byWeight ? thicknessOrWeight / 0.845 : thicknessOrWeight;
    return micrometres * pages / 2000.0 + adjustMM;
}

void GtkViewModel::onCoverSettingsChanged(GtkWidget*)
{
    if (loadingConfig)
        return;
    auto num = [this](const char* id, double dflt) {
        try {
            const Value v = get(id, Value(dflt));
            return v.isSet() ? v.number() : dflt;
        } catch (const std::exception&) {
            return dflt;
        }
    };
    spine = window::spineWidthMM(num("s_paperWidthOrThick", 80), get("r_paperCalc", Value("")).text() == "weight",
                                 num("s_totalPages", 0), num("s_coverAdjust", 0));
    const bool withSpine = strToBool(get("c_inclSpine"));
    if (object("c_coverCropMarks"))
        set("c_coverCropMarks", Value(withSpine), -1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3fmm", spine);
    set("l_spineWidth", Value(std::string(buf)), -1, true, false);
}

} // namespace qs
