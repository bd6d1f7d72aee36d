// Colour finishing of a PDF and the writing of finished PDFs: the colour step
// that the finishing pipeline calls, the stream-compression step applied to
// every object written, and the writer itself.
#pragma once

#include "inkstave/utils.h"
#include "layout/pdf/pdfdoc.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace qs {

// Settings of a colour step.
struct ColourSettings {
    // The job's ".parlocs" file, whose highlight records the step merges
    // into the highlight annotations first; none: no records.
    std::optional<std::filesystem::path> parlocs;
    double threshold = 1.0;
    double maxsat = 0; // total ink limit; 0: none
    // Copy output-intent objects before changing them (a document that shares
    // its objects with another one).
    bool copy = false;
    std::array<double, 3> color{0, 0, 0}; // the spot colour, as fractions
    double range = 0.01;                  // hue tolerance of the spot colour
};

// The colour step: converts doc in place for colour "cmyk", "rgbx4",
// "spot" or "gray"; any other text converts nothing. Returns the document to
// carry on with. Throws PdfValueError for a value it cannot use.
// "cmyk" leaves only CMYK colours and images (grey as black ink); "gray"
// only grey (colours by their luminance); "spot" black and one spot ink
// (DeviceN) for the colours of the spot colour's hue; "rgbx4" calibrated
// sRGB. Annotation colours and the output intent's profile follow.
PdfDoc fixpdffile(PdfDoc doc, const std::string& colour, const ColourSettings& settings = {});

// Every object reachable from the trailer of pdf, each once: what a writer
// of the document writes.
std::vector<QPDFObjectHandle> reachableObjects(QPDF& pdf);

// The compression step, for the objects about to be written: a stream with a
// /Filter keeps its data, except that an empty /Filter entry is removed; any
// other stream gets its data Flate-compressed (/Filter /FlateDecode, no
// /DecodeParms, no /Binary) unless the compressed form is at least 30 bytes
// longer than the data, in which case it keeps its data and its /Binary flag.
void compress(const std::vector<QPDFObjectHandle>& objects);

// Writes pdf for outfile: the /Metadata stream of the catalogue
// uncompressed, every other stream through compress, PDF version at least
// 1.4. The file is written to a temporary file beside outfile, every write,
// the flush to the disk and the close checked, and read back (it must read
// whole, with pdf's pages) before commit() on the result renames it over
// outfile; so outfile is never written over while it is still being read
// (it may be the file pdf was read from), and never replaced by a PDF cut
// short. Throws std::filesystem::filesystem_error (a full disk) or
// PdfWriteError on failure; dropped without a commit, the temporary file is
// removed and outfile is unchanged.
std::unique_ptr<inkstave::AtomicFile> writepdf(QPDF& pdf, const std::filesystem::path& outfile);
// writepdf, committed at once.
void outpdf(QPDF& pdf, const std::filesystem::path& outfile);

// Reads a PDF file into a document.
PdfDoc readpdf(const std::filesystem::path& path);

} // namespace qs
