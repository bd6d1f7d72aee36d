#define POINTERHOLDER_TRANSITION 4
#include "services/files/pdfconfig.h"

#include "services/files/archive.h"

#include "inkstave/text.h"
#include "services/files/fileio.h"

#include <algorithm>
#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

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

void rewritePdf(const std::filesystem::path& src, const std::filesystem::path& out)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(src.string().c_str());
    const std::filesystem::path part = out.parent_path() / ("." + out.filename().string() + ".part");
    {
        QPDFWriter w(pdf, part.string().c_str());
        w.write();
    }
    std::filesystem::rename(part, out);
}

std::optional<std::string> writtenPdfFault(const std::filesystem::path& fname, std::optional<std::uintmax_t> counted)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(fname, ec);
    if (ec)
        return "it cannot be read: " + ec.message();
    if (counted && size != *counted)
        return "it has " + std::to_string(size) + " bytes of the " + std::to_string(*counted) + " written";
    std::string tail(std::min<std::uintmax_t>(size, 1024), '\0');
    std::ifstream in(fname, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - tail.size()));
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size())))
        return std::string("it cannot be read");
    if (tail.find("startxref") == std::string::npos || tail.find("%%EOF") == std::string::npos)
        return std::string("it has no end (no cross-reference offset and end mark)");
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        pdf.processFile(fname.c_str());
        if (pdf.getRoot().getKey("/Pages").getKey("/Count").getIntValueAsInt() < 1)
            return std::string("it has no pages");
    } catch (const std::exception& e) {
        return std::string("it does not read as a PDF: ") + e.what();
    }
    return std::nullopt;
}

} // namespace qs
