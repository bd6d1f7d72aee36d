#define POINTERHOLDER_TRANSITION 4
#include "services/files/pdfconfig.h"

#include "services/files/archive.h"

#include "inkstave/text.h"
#include "services/files/fileio.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qs {

std::optional<std::string> getPDFconfig(const std::filesystem::path& fname)
{
    if (inkstave::endsWith(inkstave::asciiLower(fname.filename().string()), ".zip"))
        return readFileBytes(fname);
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(fname.c_str());
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle info = root.getKey("/PieceInfo");
        if (!info.isDictionary())
            return std::nullopt;
        QPDFObjectHandle ours = info.getKey("/quireset");
        if (!ours.isDictionary())
            return std::nullopt;
        QPDFObjectHandle priv = ours.getKey("/Private");
        if (!priv.isStream())
            return std::nullopt;
        auto data = priv.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception& e) {
        throw ArchiveError("Cannot read the settings of " + fname.string() + ": " + e.what());
    }
}

} // namespace qs
