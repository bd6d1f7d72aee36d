// The files an XDV file has xdvipdfmx read: the fonts, the pictures and PDFs
// it includes and the files it embeds, for project archives and for the
// check before xdvipdfmx runs. Specials are read as xdvipdfmx reads them
// (blanks before the module and the command, the spellings it takes), so
// that no spelling of a file-reading special passes unseen.
#pragma once

#include "layout/xdv/xdv.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

// What a special has xdvipdfmx do with files.
struct SpecialReads {
    enum class Kind {
        none,    // reads no file
        picture, // includes a picture or PDF page (pdf:image, pdf:img, pdf:epdf)
        stream,  // embeds a file byte for byte (pdf:fstream)
        refused, // reads a file or sets an option the job never asks for
    };
    Kind kind = Kind::none;
    std::string file; // picture and stream: the file named (a PDF string's text)
};
// Reads a special's text as xdvipdfmx does: blanks before the module
// prefix ("pdf:", "x:", "dvipdfmx:", "html:" and the PostScript forms) and
// its command, in any letter case (xdvipdfmx takes some in two cases; all
// are taken here), the file as a literal or hexadecimal PDF string.
SpecialReads specialReads(std::string_view special);

class XdvFileReader : public XdvReader {
public:
    using XdvReader::XdvReader;
    std::set<std::string> allfonts; // native font file paths
    std::set<std::string> pics;     // pictures and PDFs included (pdf:image, as XeTeX writes its pictures)
    // What xdvipdfmx reads besides fonts and pictures because a special
    // asks: the files of "pdf:fstream" (embedded byte for byte), and the
    // specials that read files or set xdvipdfmx's options that the job
    // never writes (font maps, configuration, PostScript files ...).
    std::set<std::string> streams;
    std::vector<std::string> refused;

protected:
    void onXfontdef(XdvCommand& c) override;
    void onOther(XdvCommand& c) override;
};

// (font files, picture files) of an XDV file; two empty sets when the file
// is missing, truncated or damaged.
std::pair<std::set<std::string>, std::set<std::string>> procxdv(const std::filesystem::path& xdv);

// Where the files a print reads may lie: the folder xdvipdfmx runs in (a
// relative name is taken from there), the folders of the job (the project,
// the print folder, the picture folders, the program's data) and the files
// its settings name.
struct XdvReadScope {
    std::filesystem::path cwd;
    std::vector<std::filesystem::path> folders;
    std::set<std::filesystem::path> files;
    // Whether xdvipdfmx reading name lies within the scope: the name (taken
    // from cwd when relative) with its links resolved is one of the files or
    // lies in one of the folders. A relative name that is not in cwd is
    // found by the search path, which lists only the job's folders: it is
    // in scope when it does not climb with "..". The file search expands a
    // leading "~" and "$" variables in any name before it looks: such a
    // name is never in scope.
    bool holds(const std::string& name) const;
};

// The specials of an XDV file that would have xdvipdfmx read what the job
// did not ask for: each picture or embedded file out of scope, and each
// special that reads files or sets options the job never writes, as
// messages naming the file or the special. A missing or damaged file gives
// none (xdvipdfmx then fails on it).
std::vector<std::string> unaskedReads(const std::filesystem::path& xdv, const XdvReadScope& scope);

} // namespace qs
