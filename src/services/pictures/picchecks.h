// The checklists of a project's pictures: for every picture key (newBase of
// the file name) its clearance, acceptance and reversal checks and its credit
// overlay in the project's shared "picInfo.txt", and the publication checks
// and notes of one configuration in that configuration's "picChecks.txt". An
// approval (initials and date) lies in either file, as the user chooses. The
// values travel through the view's widget values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/ini.h"
#include "services/pictures/piclist.h"
#include "services/pictures/picview.h"

namespace qs {

class ViewApi;

// One check field: its widget id, the INI key (the id after its first
// underscore) and the default value. Keys beginning "pic" live in
// "picInfo.txt", the others in "picChecks.txt".
struct PicCheckField {
    const char* wid;
    const char* key;
    const char* dflt;
    bool shared() const;
};
extern const std::vector<PicCheckField> picCheckFields;

class PicChecks : public CreditSource {
public:
    explicit PicChecks(ViewApi* parent);

    // Loads "picInfo.txt" from basepath (the project's shared settings
    // folder) and "picChecks.txt" from its sub-folder named after the view's
    // configuration; missing files read as empty. Nothing happens without a
    // basepath.
    void init(const std::optional<std::filesystem::path>& basepath);
    // Stores the current picture and writes both files (configid's
    // sub-folder must exist); values equal to their defaults and sections
    // left empty are dropped. Gives whether a check field had changed; false,
    // and nothing written, when no picture has a record (none shown either)
    // or without a configuration.
    bool writeCfg(const std::filesystem::path& basepath, const std::optional<std::string>& configid);

    // Shows a picture's record (src: its file name) in the widgets.
    void loadpic(const std::string& src);
    // Stores the widgets' values as the current picture's record.
    bool savepic();
    // 0 every picture; 1 all check fields at their defaults; 2 at least one
    // at its default; 3 approved in either file; other codes every picture.
    bool filter(const std::string& src, int filt) const;
    // Ties the mirror choice to the reversal answer.
    void onReverseRadioChanged(bool mod = true);
    // (credit text, credit box parts) of a picture key.
    Credit getCreditInfo(const std::string& src) const override;
    // Gives every picture of srcs in the same illustration series as copysrc
    // (same code and first digit) the credit, keeping credits they have
    // unless the user asked to overwrite them.
    void setMultiCreditOverlays(const std::vector<std::string>& srcs, const std::string& crdtxt,
                                const std::string& crdtbox, const std::string& copysrc);

    IniFile cfgShared;  // "picInfo.txt"
    IniFile cfgProject; // "picChecks.txt"
    ViewApi* parent = nullptr;
    std::optional<std::string> src; // picture key shown
    bool changed = false;
    // Switches the window's mirror choice on and off; absent headless.
    WidgetSensitivity setSensitive;
    // Where reading problems go (default: standard error).
    PicLog log;

private:
    IniFile& fileFor(const PicCheckField& f) { return f.shared() ? cfgShared : cfgProject; }
    const IniFile& fileFor(const PicCheckField& f) const { return f.shared() ? cfgShared : cfgProject; }
    std::string value(const PicCheckField& f, const std::string& key) const;
    void fillDefaults();
    void readInto(IniFile& ini, const std::filesystem::path& file);
};

} // namespace qs
