// The program's data folder: the TeX macros ("qsx2pdf"), "template.tex", the
// tables ("modelmap.tsv", "texpert.json", "texlog-*.txt", "fonts"), the
// sample project ("sample"), the generated Unicode data ("unicode") and the
// message catalogues ("mo"). Every path of the program into its data goes
// through dataDir(); the compile definition QS_DATADIR is only the last
// resort (and the tests' way to their fixtures).
//
// It lives in the base library, the lowest part of services (below the
// Unicode tables), so that every library of the program reads the same
// folder.
#pragma once

#include "inkstave/datadir.h"

#include <filesystem>
#include <system_error>

namespace qs {

// $QUIRESET_DATADIR when it is set and not empty; else
// <exe dir>/../share/quireset when it is a folder (an installed copy, see
// `cmake --install`); else the repository's "data" folder the program was
// built from (a build tree). Looked up once per process.
inline const std::filesystem::path& dataDir()
{
    static const std::filesystem::path dir = inkstave::findDataDir("QUIRESET_DATADIR", "../share/quireset", QS_DATADIR);
    return dir;
}

// A data file that the build generates (rel as "unicode/ucd.ucdb.bz2"): in
// the data folder when it is there (an installed copy), else in the build
// folder's "data", where the build writes it (a build tree).
inline std::filesystem::path generatedDataFile(const std::filesystem::path& rel)
{
    std::filesystem::path p = dataDir() / rel;
#ifdef QS_GENDATADIR
    std::error_code ec;
    if (!std::filesystem::exists(p, ec))
        p = std::filesystem::path(QS_GENDATADIR) / rel;
#endif
    return p;
}

} // namespace qs
