/*
 * Composes the texts of an error report, and the order of its steps decides what each one holds.
 * For a support address the version line joins the secondary text before the clipboard text is
 * built, so both carry it; the copy notice joins afterwards, so it never lands on the clipboard.
 */
#include "ui/errorreport.h"

#include "inkstave/text.h"
#include "services/i18n.h"
#include "services/utils.h"

#include <vector>

namespace qs {

namespace {

std::string fill(const std::string& fmt, const std::string& v)
{
    // Fills the first {} only: "Version {}" with "1.2" gives "Version 1.2". A format without {}
    // comes back unchanged and the value is dropped.
    const auto at = fmt.find("{}");
    return at == std::string::npos ? fmt : fmt.substr(0, at) + v + fmt.substr(at + 2);
}

} // namespace

ErrorReport buildErrorReport(const ErrorReportInput& in)
{
    ErrorReport r;
    r.secondary = in.secondary;
    const bool support = inkstave::startsWith(in.who2email, "quir");
    if (in.copy2clip) {
        std::vector<std::string> lines;
        if (support) {
            if (r.secondary)
                *r.secondary += "\n" + fill(_("Quireset Version {}"), in.version);
            lines.push_back(in.title.value_or(""));
        } else
            lines.push_back("");
        if (!in.text.empty())
            lines.push_back(in.text);
        if (r.secondary && !r.secondary->empty())
            lines.push_back(*r.secondary);
        // The first line is the title for support and blank otherwise: text "T" and secondary "S"
        // for another recipient R give "Mailto: <R>", a blank line, "T" and "S".
        r.clipboard = "Mailto: <" + in.who2email + ">\n" + inkstave::join(lines, "\n");
        const std::string indent(18, ' ');
        if (r.secondary) {
            if (support)
                *r.secondary += "\n\n" + indent + "[" + _("This message has been copied to the clipboard.") + "]";
            else
                *r.secondary += "\n" + _("The letter above has been copied to the clipboard.") + "\n" +
                                fill(_("Send it by e-mail to: {}"), in.who2email);
        } else
            r.secondary = indent + "[" + _("This message has been copied to the clipboard.") + "]";
    }
    r.title = in.title;
    if (!r.title && support)
        r.title = "Quireset Version " + in.versionStr;
    return r;
}

} // namespace qs
