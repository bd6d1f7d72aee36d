// The versification converter's command line: maps USFM books from one
// versification to another (reversify), each to a file, or to standard
// output with "-o -".
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace inkstave {

// Runs the command line (without the program name); the progress lines and
// a book written to "-" go to out, errors and the usage to err. Exit status:
// 0, or 1 when any book failed or the arguments are unusable.
int vrsconvMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace inkstave
