// The pictures of a print job: each picture of the job's books (and of the
// front matter and cover) is found in the project's figure folders, copied
// into the print folder's "tmpPics" (converted to JPEG, padded to the space
// it may take, cropped and recoloured where needed) and the job's picture
// list "<job>.piclist" is written for the TeX file.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class TexModel;
class ViewModel;
class Piclist;

// Width over height of the space a picture may take: (spanning the page,
// in one column). A page whose usable height is 0 or less has none: why
// says so.
std::optional<std::pair<double, double>> usablePageRatios(const TexModel& model, std::string* why = nullptr);

// A picture the job's list asks for: where it was read, its anchor, the
// file the list names (the job's copy; empty when none was found) and its
// position code.
struct ListedPicture {
    std::string place; // "BSB-Default.piclist:12" (empty: taken from a book)
    std::string anchor;
    std::string src;  // as the picture list names it
    std::string file; // the job's copy, as "<job>.picpages" names it
    std::string pgpos;
};

// A position code's number of lines that no column can give: a cut-out
// (h or c, then l or r) that lets more lines of its paragraph run full
// width first than a column holds with the picture beside the rest
// (columnLines: the lines of a column), or fewer than none. Why, or nothing.
std::optional<std::string> cutOutLinesProblem(const std::string& pgpos, double columnLines);

// The pictures of `listed` that the print left out, one line each with
// where it was read and why: its file was not found, its anchor is no verse
// of its book (verses: book code -> the verses "C.V" its printed text has;
// a book not there is not checked), or it could not be placed. picpages:
// the text of "<job>.picpages" (each placed picture's record names its file).
// partial: the books printed in part (a range of chapters, a slice): a
// picture anchored outside the part printed is not printed and not told.
std::vector<std::string> picturesNotPrinted(const std::vector<ListedPicture>& listed, const std::string& picpages,
                                            const std::map<std::string, std::set<std::string>>& verses,
                                            const std::set<std::string>& partial = {});
// The verses "C.V" of a book's text as the macros anchor pictures at them
// (\c and \v, a verse as written: "5", "5a", "5-6").
std::set<std::string> versesOfBook(const std::string& usfm);

class JobPictures {
public:
    using Report = std::function<void(const std::string& text, const std::string& secondary)>;

    // printdir: the print folder; ispdfxa: the output format
    // (fcb_outputFormat); report: where faults of single pictures go (the
    // job goes on).
    JobPictures(ViewModel& view, TexModel& model, std::filesystem::path printdir, std::string ispdfxa, Report report);

    // Copies the pictures of the books (then FRT and COV) into tmpPics,
    // writes <jobname>.piclist and sets document/piclistfile; gives the
    // picture files (relative to the print folder), the list last. With
    // booksOnly, the pictures of those books alone, from the configuration's
    // list file as it stands (the maps of a print without pictures).
    std::vector<std::string> gatherIllustrations(const std::vector<std::string>& jobbooks, const std::string& jobname,
                                                 bool booksOnly = false);

    // Copies one picture into tmpPics under target (a file name); gives the
    // name it received there, or nothing when it could not be copied (the
    // fault is reported with the picture named).
    std::optional<std::string> carefulCopy(std::optional<double> ratio, const std::filesystem::path& src,
                                           const std::string& target, bool cropme);
    // Writes the picture as JPEG to target: cropped, padded with white to
    // the ratio when narrower, in the job's colour mode. Throws
    // PicImageError naming the picture.
    bool convertToJPGandResize(std::optional<double> ratio, const std::filesystem::path& src,
                               const std::filesystem::path& target, bool cropme);

    // One copy decided on but not yet made: how the source becomes the
    // target (a file name inside tmpPics).
    struct CopyPlan {
        enum class How { Pdf, Convert, Copy };
        std::filesystem::path src;
        std::string target;
        How how = How::Copy;
        std::optional<double> ratio;
        bool cropme = false;
    };
    // The copy a picture needs (its size read from the file's header), or
    // nothing when its size cannot be read (reported).
    std::optional<CopyPlan> planCopy(std::optional<double> ratio, const std::filesystem::path& src,
                                     const std::string& target, bool cropme);
    // Makes a planned copy; false with why set when it fails. Safe to run
    // for different targets on several threads at once.
    bool runCopy(const CopyPlan& plan, std::string& why);

    // Whether the output is CMYK (a CMYK format and no picture placeholders).
    bool cmykOutput() const;
    std::filesystem::path tmpPics() const { return printdir_ / "tmpPics"; }
    // Distinct source names of pictures not found or not copied.
    std::vector<std::string> missing;
    // The pictures of the job's list, in list order, and the lines of the
    // configuration's list left out when it was read (the print names both
    // when it has ended).
    std::vector<ListedPicture> listed;
    std::vector<std::string> leftOut;

private:
    // Makes the planned copies on several threads; a copy that fails is
    // reported and its pictures lose their destfile (missing).
    void runPlanned(const std::map<std::string, CopyPlan>& planned,
                    const std::map<std::string, std::vector<std::string>>& owners, Piclist& pics);

    ViewModel& view_;
    TexModel& model_;
    std::filesystem::path printdir_;
    std::string ispdfxa_;
    Report report_;
};

} // namespace qs
