#include "typeset/jobpictures.h"

#include "core/view.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/book/changes.h"
#include "services/dimension.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/picimage.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <set>

namespace fs = std::filesystem;

namespace qs {

namespace {

logging::Logger& picLogger()
{
    static logging::Logger& l = logging::getLogger("pictures");
    return l;
}

double mm(const TexModel& model, const char* key, double dflt = 0)
{
    try {
        return convert2mm(model.text(key));
    } catch (const std::exception&) {
        return dflt;
    }
}

double number(const TexModel& model, const char* key, double dflt)
{
    return asfloat(model.text(key), dflt);
}

} // namespace

std::optional<std::pair<double, double>> usablePageRatios(const TexModel& model, std::string* why)
{
    const double H = mm(model, "paper/height"), W = mm(model, "paper/width"), m = mm(model, "paper/margins");
    const double c = number(model, "document/colgutterfactor", 0) / 3;
    const double g =
        model.asBool("paper/ifaddgutter") && model.text("paper/ifaddgutter") != "False" ? mm(model, "paper/gutter") : 0;
    const double h =
        H - m * number(model, "paper/topmarginfactor", 1) - m * number(model, "paper/bottommarginfactor", 1) - 22;
    const double w1 = W - g - 2 * m;
    const double w2 = model.text("paper/columns") == "2" ? std::trunc(W - c - g - 2 * m) / 2 : w1;
    if (!(h > 0) || !(w1 > 0) || !(w2 > 0)) {
        if (why)
            *why = _("The page leaves no room for pictures (usable height ") + f2s(h) + _(" mm, width ") + f2s(w2) +
                   " mm)";
        return std::nullopt;
    }
    return std::pair{w1 / h, w2 / h};
}

JobPictures::JobPictures(ViewModel& view, TexModel& model, fs::path printdir, std::string ispdfxa, Report report)
    : view_(view), model_(model), printdir_(std::move(printdir)), ispdfxa_(std::move(ispdfxa)),
      report_(std::move(report))
{
}

bool JobPictures::cmykOutput() const
{
    static const std::set<std::string> cmyk = {"CMYK", "Transparent"};
    return cmyk.count(ispdfxa_) && !strToBool(view_.get("c_figplaceholders"));
}

bool JobPictures::convertToJPGandResize(std::optional<double> ratio, const fs::path& src, const fs::path& target,
                                        bool cropme)
{
    const PicImage::Mode mode = cmykOutput() ? PicImage::Mode::CMYK : PicImage::Mode::RGB;
    PicImage img = decodePicture(inkstave::readTextFile(src), src.string());
    if (cropme)
        img = cropBorder(img);
    const bool narrow = ratio && double(img.width) / img.height < *ratio;
    if (narrow || img.mode == PicImage::Mode::RGBA) {
        const int newWidth = narrow ? static_cast<int>(img.height * *ratio) : img.width;
        img = toMode(padOnWhite(img, newWidth), mode);
    } else if (img.mode != mode)
        img = toMode(img, mode);
    if (mode == PicImage::Mode::CMYK)
        img = cmytocmyk(std::move(img));
    saveJpeg(img, target);
    return true;
}

std::optional<std::string> JobPictures::carefulCopy(std::optional<double> ratio, const fs::path& src,
                                                    const std::string& target, bool cropme)
{
    const fs::path dir = tmpPics();
    const std::string ext = inkstave::asciiLower(src.extension().string());
    std::error_code ec;
    if (inkstave::startsWith(ext, ".pdf")) {
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(src.string().c_str());
            const fs::path out = dir / target;
            const fs::path part = dir / ("." + target + ".part");
            {
                QPDFWriter w(pdf, part.string().c_str());
                w.write();
            }
            fs::rename(part, out);
        } catch (const std::exception& e) {
            report_(_("The picture could not be copied: ") + src.string(), e.what());
            return std::nullopt;
        }
        return target;
    }
    const auto size = pictureSize(src);
    if (!size) {
        // A size that cannot be read (or of 0) would divide by zero below.
        report_(_("Failed to get size of (image) file: ") + src.string(), _("The picture is left out as missing."));
        return std::nullopt;
    }
    const double aspect = double(size->first) / size->second;
    if (cropme || (ratio && aspect < *ratio) || ext == ".tif" || ext == ".tiff" || ext == ".png") {
        const std::string jpg = fs::path(target).replace_extension(".jpg").string();
        try {
            convertToJPGandResize(ratio, src, dir / jpg, cropme);
        } catch (const std::exception& e) {
            report_(_("The picture could not be converted: ") + src.string(), e.what());
            return std::nullopt;
        }
        return jpg;
    }
    fs::copy_file(src, dir / target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        report_(_("Error: Unable to copy ") + src.string() + _("\n       image to ") + (dir / target).string() +
                    _(" in tmpPics folder"),
                ec.message());
        return std::nullopt;
    }
    return target;
}

std::vector<std::string> JobPictures::gatherIllustrations(const std::vector<std::string>& jobbooks,
                                                          const std::string& jobname)
{
    view_.incrementProgress(true, "gp");
    std::string why;
    const auto ratios = usablePageRatios(model_, &why);
    if (!ratios)
        report_(why, _("Pictures are copied without fitting them to the page."));
    view_.loadPics(false);
    Piclist* pics = view_.picinfos.get();
    std::vector<std::string> files;
    if (!pics)
        return files;
    std::error_code ec;
    if (!fs::is_directory(tmpPics(), ec)) {
        pics->clear_destinations();
        fs::create_directories(tmpPics(), ec);
        if (ec) {
            report_(_("The picture folder could not be made: ") + tmpPics().string(), ec.message());
            return files;
        }
    }
    const bool cropme = model_.asBool("document/iffigcrop") && model_.text("document/iffigcrop") != "False";
    std::vector<std::string> books = jobbooks;
    books.push_back("FRT");
    books.push_back("COV");

    const bool exclusive = strToBool(view_.get("c_exclusiveFiguresFolder"));
    std::optional<fs::path> figFolder;
    if (strToBool(view_.get("c_useCustomFolder")))
        if (auto f = view_.pathSetting("customFigFolder"))
            figFolder = fs::path(*f);
    const std::string imgorder = view_.getText("t_imageTypeOrder");
    const bool lowres = view_.getText("r_pictureRes") == "Low";
    pics->build_searchlist(figFolder, exclusive, imgorder, lowres);

    const Picture::DestFn copy = [&](Picture& pic, const std::string& srcpath, const std::string& proposed) {
        const std::string& size = pic.str("size");
        const std::string pgpos = pic.get("pgpos", "N");
        std::optional<double> ratio;
        if (ratios && (pgpos == "t" || pgpos == "b" || pgpos == "h" || pgpos == "p" || pgpos.empty()))
            ratio = inkstave::startsWith(size, "span") ? ratios->first : ratios->second;
        return carefulCopy(ratio, srcpath, proposed, cropme).value_or("");
    };
    for (const auto& bk : books) {
        Piclist::SourceSearch opts;
        opts.keys = std::set<std::string>{bk};
        opts.exclusive = exclusive;
        opts.mode = ispdfxa_;
        opts.figFolder = figFolder;
        opts.imgorder = imgorder;
        opts.lowres = lowres;
        pics->getFigureSources(opts);
        pics->set_destinations(copy, std::set<std::string>{bk}, cropme);
    }
    std::set<std::string> missingSet;
    for (const Picture* p : pics->get_pics()) {
        const std::string bk = p->str("anchor").substr(0, 3);
        if (std::find(books.begin(), books.end(), bk) == books.end())
            continue;
        if (!p->str("src").empty() && p->str("destfile").empty())
            missingSet.insert(p->str("src"));
    }
    missing.assign(missingSet.begin(), missingSet.end());
    for (const Picture* p : pics->get_pics())
        if (!p->str("destfile").empty())
            files.push_back((fs::path("tmpPics") / p->str("destfile")).string());

    Piclist printed = pics->copy();
    for (Picture* p : printed.get_pics()) {
        const std::string& media = p->str("media");
        if (!media.empty() && media.find('p') == std::string::npos)
            printed.remove(*p);
    }
    PicOutOptions opts;
    opts.bks = books;
    opts.skipkey = "disabled";
    opts.usedest = true;
    opts.media = "p";
    opts.checks = view_.picChecksView.get();
    std::string text;
    for (const auto& l : printed.out(std::nullopt, opts))
        text += l + "\n";
    if (auto it = model_.changes.find("piclist"); it != model_.changes.end())
        text = runChanges(it->second, "PIC", text);
    const std::string listname = jobname + ".piclist";
    inkstave::writeFileAtomic(printdir_ / listname, text);
    files.push_back(listname);
    model_["document/piclistfile"] = Value(listname);

    view_.set("l_missingPictureCount", Value("(" + std::to_string(missing.size()) + _(" Missing)")));
    view_.set("l_missingPictureString",
              Value(missing.empty() ? std::string() : _("Missing Pictures: ") + inkstave::join(missing, ", ")));
    view_.incrementProgress(true, "lo");
    return files;
}

} // namespace qs
