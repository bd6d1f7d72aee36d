/*
 * Prepares the pictures of a print job and can afterwards tell which of them did not come out.
 * gatherIllustrations drives the work: the picture list finds the sources, a callback plans a copy
 * for each, runPlanned makes the copies on several threads, and the list text is written last.
 * usablePageRatios gives the proportions to which narrow pictures are padded. The entries
 * collected in listed, with copy names and corrected position codes, are the input
 * picturesNotPrinted compares with the records of placed pictures.
 */
#include "typeset/jobpictures.h"

#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/book/changes.h"
#include "services/dimension.h"
#include "services/files/pdfconfig.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/picimage.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"
#include "typeset/pagegeometry.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace qs {

// A code that is not a cut-out with a number gives no problem. For columnLines 40.6 the floor is
// 40 and the limit 37, so "hl37" passes and "hl38" is refused with "37 of 40"; "cr-1" is refused
// as negative.
std::optional<std::string> cutOutLinesProblem(const std::string& pgpos, double columnLines)
{
    // h or c, then l or r, then the number of lines (a decimal point allowed)
    static const inkstave::Regex cut(R"(^[hc][lr](-?\d+(?:\.\d+)?)$)");
    const auto m = cut.match(pgpos);
    if (!m)
        return std::nullopt;
    const double n = std::stod(std::string(m->group(1)));
    if (n < 0)
        return fillTemplate(_("asks for {} lines before the picture, fewer than none; it is set beside the "
                              "paragraph's first lines"),
                            {std::string(m->group(1))});
    // (the picture needs a line of its own beside the rest, and the macros
    // keep two lines of the column for the lines around it)
    const double most = std::floor(columnLines) - 3;
    if (n <= most)
        return std::nullopt;
    return fillTemplate(_("asks for {} lines of the paragraph before the picture, more than a column leaves beside "
                          "it ({} of {}); it is set beside the paragraph's first lines"),
                        {std::string(m->group(1)), f2s(std::max(0.0, most)), f2s(std::floor(columnLines))});
}

std::set<std::string> versesOfBook(const std::string& usfm)
{
    static const inkstave::Regex marker(R"(\\([cv])\s+([^\s\\]+))");
    std::set<std::string> out;
    // A verse met before the first \c is filed under chapter 0. After \c 3, the text \v 5-6 gives
    // the single entry "3.5-6"; the bridge is not split into its verses.
    std::string chapter = "0";
    marker.forEach(usfm, [&](const inkstave::Match& m) {
        if (m.group(1) == "c")
            chapter = std::string(m.group(2));
        else
            out.insert(chapter + "." + std::string(m.group(2)));
        return true;
    });
    return out;
}

// Works in two passes. The first reports pictures whose entry or verse already explains the fault
// and sets the others aside; the second counts those against the placed files. Messages of the
// first kind therefore come first, whatever the list order.
std::vector<std::string> picturesNotPrinted(const std::vector<ListedPicture>& listed, const std::string& picpages,
                                            const std::map<std::string, std::set<std::string>>& verses,
                                            const std::set<std::string>& partial)
{
    // the pictures placed, by the file their record names
    static const inkstave::Regex record(R"(\\figonpage\{[^}]*\}\{[^}]*\}\{([^}]*)\})");
    std::map<std::string, int> placed;
    record.forEach(picpages, [&](const inkstave::Match& m) {
        ++placed[std::string(m.group(1))];
        return true;
    });
    static const inkstave::Regex verse(R"(^\d+\.\d+[a-z]?(?:-\d+[a-z]?)?$)");
    std::vector<std::string> out;
    std::vector<const ListedPicture*> unaccounted;
    for (const auto& p : listed) {
        std::string why;
        const auto sp = p.anchor.find(' ');
        // An anchor "MATB 5.3" gives the book "MAT" and the place "5.3". Without a space find
        // returns npos, the code is still cut to three characters, and the place stays empty.
        const std::string bk = p.anchor.substr(0, std::min<std::size_t>(3, sp));
        const std::string at = sp == std::string::npos ? std::string() : p.anchor.substr(sp + 1);
        if (p.file.empty())
            why = _("its file was not found");
        else if (const auto v = verses.find(bk); v != verses.end() && !v->second.count(at)) {
            if (partial.count(bk))
                continue; // (outside the part of its book printed)
            why = verse.match(at) ? fillTemplate(_("the book has no verse {}"), {inkstave::replaceAll(at, ".", ":")})
                                  : fillTemplate(_("'{}' is no verse of the book"), {at});
        }
        if (why.empty()) {
            unaccounted.push_back(&p);
            continue;
        }
        out.push_back((p.place.empty() ? std::string() : p.place + ": ") + p.anchor + " (" + p.src + "): " + why +
                      _("; the picture is not printed"));
    }
    // Of several pictures of one file, those beyond the number placed.
    std::map<std::string, int> seen;
    // With one file listed three times and placed twice, seen reaches 3 at the last entry, which
    // is more than 2, so that entry is reported. Counting goes by file, not by anchor, so the
    // later entries are the ones named.
    for (const ListedPicture* p : unaccounted)
        if (++seen[p->file] > placed[p->file])
            out.push_back((p->place.empty() ? std::string() : p->place + ": ") + p->anchor + " (" + p->src +
                          "): " + _("it could not be placed (its position code is ") +
                          (p->pgpos.empty() ? std::string("t") : p->pgpos) + _("); the picture is not printed"));
    return out;
}

namespace {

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

// On a page of 148.5 by 210 mm with margins of 12 mm, margin factors of 1, no gutter and
// colgutterfactor 12, the usable height is 210 - 12 - 12 - 22 = 164 and the full width 148.5 - 24
// = 124.5. With two columns, a column is trunc(148.5 - 4 - 24) / 2 = 60 wide. The ratios are then
// about 0.76 and 0.37; with one column both are 0.76.
std::optional<std::pair<double, double>> usablePageRatios(const TexModel& model, std::string* why)
{
    // (the page's sides as TeX reads them)
    auto side = [&](const char* key) { return texLengthPoints(model.text(key)).value_or(0) * 25.4 / 72.27; };
    // An inch is 72.27 TeX points or 25.4 mm. A side that cannot be read becomes 0 and, with
    // ordinary margins, fails the check below.
    const double H = side("paper/height"), W = side("paper/width"), m = mm(model, "paper/margins");
    const double c = number(model, "document/colgutterfactor", 0) / 3;
    const double g =
        model.asBool("paper/ifaddgutter") && model.text("paper/ifaddgutter") != "False" ? mm(model, "paper/gutter") : 0;
    const double h =
        H - m * number(model, "paper/topmarginfactor", 1) - m * number(model, "paper/bottommarginfactor", 1) - 22;
    const double w1 = W - g - 2 * m;
    const double w2 = model.text("paper/columns") == "2" ? std::trunc(W - c - g - 2 * m) / 2 : w1;
    // Written as !(x > 0) so that a NaN is refused along with zero and negative sizes; the
    // divisions below need a positive height.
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

// Runs on the copy threads too, by way of convertToJPGandResize, so it must do no more than read.
// With figure placeholders on, even a CMYK format gets RGB pictures.
bool JobPictures::cmykOutput() const
{
    static const std::set<std::string> cmyk = {"CMYK", "Transparent"};
    return cmyk.count(ispdfxa_) && !strToBool(view_.get("c_figplaceholders"));
}

// Cropping comes first because it changes the proportions that decide the padding. A failing step
// leaves by an exception, not by a false result; runCopy turns it into a message.
bool JobPictures::convertToJPGandResize(std::optional<double> ratio, const fs::path& src, const fs::path& target,
                                        bool cropme)
{
    const PicImage::Mode mode = cmykOutput() ? PicImage::Mode::CMYK : PicImage::Mode::RGB;
    PicImage img = decodePicture(inkstave::readTextFile(src), src.string());
    if (cropme)
        img = cropBorder(img);
    const bool narrow = ratio && double(img.width) / img.height < *ratio;
    if (narrow || img.mode == PicImage::Mode::RGBA) {
        // A picture of 600 by 1000 with ratio 0.75 is widened to 750. One with an alpha channel
        // passes through padOnWhite at its own width even when wide enough, before its mode is
        // changed.
        const int newWidth = narrow ? static_cast<int>(img.height * *ratio) : img.width;
        img = toMode(padOnWhite(img, newWidth), mode);
    } else if (img.mode != mode)
        img = toMode(img, mode);
    if (mode == PicImage::Mode::CMYK)
        img = cmytocmyk(std::move(img));
    saveJpeg(img, target);
    return true;
}

// Writes no file, so a picture's final name is known before its copy exists. It calls report_
// itself, which is why planning stays on the job's thread while runCopy may run on others.
std::optional<JobPictures::CopyPlan> JobPictures::planCopy(std::optional<double> ratio, const fs::path& src,
                                                           const std::string& target, bool cropme)
{
    CopyPlan plan{src, target, CopyPlan::How::Copy, ratio, cropme};
    const std::string ext = inkstave::asciiLower(src.extension().string());
    if (inkstave::startsWith(ext, ".pdf")) {
        plan.how = CopyPlan::How::Pdf;
        return plan;
    }
    const auto size = pictureSize(src);
    if (!size) {
        // A size that cannot be read (or of 0) would divide by zero below.
        report_(_("Failed to get size of (image) file: ") + src.string(), _("The picture is left out as missing."));
        return std::nullopt;
    }
    const double aspect = double(size->first) / size->second;
    // TIFF and PNG are converted whatever their shape. With ratio 0.75 and no cropping, a .jpg of
    // 900 by 1000 is copied as it is, while one of 600 by 1000 (0.6) must be padded. The name
    // follows the new content, "a.png" becoming "a.jpg", so callers must use the planned target
    // and not the proposed one.
    if (cropme || (ratio && aspect < *ratio) || ext == ".tif" || ext == ".tiff" || ext == ".png") {
        plan.how = CopyPlan::How::Convert;
        plan.target = fs::path(target).replace_extension(".jpg").string();
    }
    return plan;
}

// Does not call report_, because it may run off the job's thread. The text goes into why, the
// heading up to the first line break and the details after it; both callers split it there.
bool JobPictures::runCopy(const CopyPlan& plan, std::string& why)
{
    const fs::path out = tmpPics() / plan.target;
    switch (plan.how) {
    case CopyPlan::How::Pdf:
        // Caught here because an exception leaving a worker's thread function would end the
        // program.
        try {
            rewritePdf(plan.src, out);
        } catch (const std::exception& e) {
            why = _("The picture could not be copied: ") + plan.src.string() + "\n" + e.what();
            return false;
        }
        return true;
    case CopyPlan::How::Convert:
        try {
            convertToJPGandResize(plan.ratio, plan.src, out, plan.cropme);
        } catch (const std::exception& e) {
            why = _("The picture could not be converted: ") + plan.src.string() + "\n" + e.what();
            return false;
        }
        return true;
    case CopyPlan::How::Copy: {
        std::error_code ec;
        // A copy left by an earlier run is replaced, and the error_code form reports failure
        // without throwing.
        fs::copy_file(plan.src, out, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            why = _("Error: Unable to copy ") + plan.src.string() + _("\n       image to ") + out.string() +
                  _(" in tmpPics folder") + "\n" + ec.message();
            return false;
        }
        return true;
    }
    }
    return false;
}

// Plans and copies a single picture on the caller's thread. tmpPics must exist already, as it is
// not made here.
std::optional<std::string> JobPictures::carefulCopy(std::optional<double> ratio, const fs::path& src,
                                                    const std::string& target, bool cropme)
{
    const auto plan = planCopy(ratio, src, target, cropme);
    if (!plan)
        return std::nullopt;
    std::string why;
    if (!runCopy(*plan, why)) {
        const auto nl = why.find('\n');
        report_(why.substr(0, nl), nl == std::string::npos ? std::string() : why.substr(nl + 1));
        return std::nullopt;
    }
    return plan->target;
}

// planned is keyed by target, so no two threads write to one file. work points into the map, which
// must not change until the threads are joined.
void JobPictures::runPlanned(const std::map<std::string, CopyPlan>& planned,
                             const std::map<std::string, std::vector<std::string>>& owners, Piclist& pics)
{
    std::vector<const CopyPlan*> work;
    for (const auto& [target, plan] : planned)
        work.push_back(&plan);
    std::vector<std::string> why(work.size());
    // char and not bool: vector<bool> packs several flags into one byte, and threads setting
    // neighbouring flags would race.
    std::vector<char> ok(work.size(), 0);
    std::atomic<std::size_t> next{0};
    // hardware_concurrency may return 0, hence the lower bound of 1. With 12 cores and 5 copies n
    // is 5, which gives 4 new threads plus the calling one; 8 in total is the upper limit.
    const unsigned n =
        std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), static_cast<unsigned>(work.size())));
    auto worker = [&] {
        for (std::size_t i = next++; i < work.size(); i = next++)
            ok[i] = runCopy(*work[i], why[i]) ? 1 : 0;
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < std::min(n, 8u); ++t)
        threads.emplace_back(worker);
    worker();
    for (auto& t : threads)
        t.join();
    // Reported here, on the job's thread; the pictures stay without a copy.
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (ok[i])
            continue;
        const auto nl = why[i].find('\n');
        report_(why[i].substr(0, nl), nl == std::string::npos ? std::string() : why[i].substr(nl + 1));
        // Each picture sharing the failed copy loses its destfile, and gatherIllustrations
        // recognises it as missing by that empty field.
        if (auto it = owners.find(work[i]->target); it != owners.end())
            for (const auto& key : it->second)
                if (Picture* p = pics.get(key))
                    p->erase("destfile");
    }
}

// The order matters: copies are planned book by book, then made, then missing is worked out, and
// the list is written after that. Without a picture list, or when tmpPics cannot be made, the
// result is empty and no list file is written.
std::vector<std::string> JobPictures::gatherIllustrations(const std::vector<std::string>& jobbooks,
                                                          const std::string& jobname, bool booksOnly)
{
    view_.incrementProgress(true, "gp");
    std::string why;
    const auto ratios = usablePageRatios(model_, &why);
    if (!ratios)
        report_(why, _("Pictures are copied without fitting them to the page."));
    // The books' own pictures alone (the maps of the maps book while the
    // other pictures are left out) come from the configuration's list file
    // as it stands: the view's list is neither loaded nor harvested for them.
    std::unique_ptr<Piclist> own;
    Piclist* pics = nullptr;
    if (booksOnly) {
        own = std::make_unique<Piclist>(&view_);
        if (const auto path = own->listPath())
            own->read_piclist(*path);
        pics = own.get();
    } else {
        view_.loadPics(false);
        pics = view_.picinfos.get();
    }
    std::vector<std::string> files;
    if (!pics)
        return files;
    std::error_code ec;
    if (!fs::is_directory(tmpPics(), ec)) {
        // Destination names kept in the list refer to files in this folder, so they no longer hold
        // once the folder is gone.
        pics->clear_destinations();
        fs::create_directories(tmpPics(), ec);
        if (ec) {
            report_(_("The picture folder could not be made: ") + tmpPics().string(), ec.message());
            return files;
        }
    }
    const bool cropme = model_.asBool("document/iffigcrop") && model_.text("document/iffigcrop") != "False";
    std::vector<std::string> books = jobbooks;
    if (!booksOnly) {
        books.push_back("FRT");
        books.push_back("COV");
    }

    const bool exclusive = strToBool(view_.get("c_exclusiveFiguresFolder"));
    std::optional<fs::path> figFolder;
    if (strToBool(view_.get("c_useCustomFolder")))
        if (auto f = view_.pathSetting("customFigFolder"))
            figFolder = fs::path(*f);
    const std::string imgorder = view_.getText("t_imageTypeOrder");
    const bool lowres = view_.getText("r_pictureRes") == "Low";
    pics->build_searchlist(figFolder, exclusive, imgorder, lowres);

    std::map<std::string, CopyPlan> planned;
    std::map<std::string, std::vector<std::string>> owners; // target -> picture keys
    // Returns the name the copy will have, or an empty string when none can be planned. It fills
    // planned and owners, which must be complete before runPlanned starts.
    const Picture::DestFn copy = [&](Picture& pic, const std::string& srcpath, const std::string& proposed) {
        const std::string& size = pic.str("size");
        // The fallback "N" matches none of the codes tested next, so such a picture is not padded,
        // while one with an empty code is. Longer codes such as "hl3" are not padded either.
        const std::string pgpos = pic.get("pgpos", "N");
        std::optional<double> ratio;
        if (ratios && (pgpos == "t" || pgpos == "b" || pgpos == "h" || pgpos == "p" || pgpos.empty()))
            ratio = inkstave::startsWith(size, "span") ? ratios->first : ratios->second;
        // The copies are made afterwards, several at a time.
        const auto plan = planCopy(ratio, srcpath, proposed, cropme);
        if (!plan)
            return std::string();
        // When two pictures lead to the same target, the first plan stands and one copy serves
        // both. owners keeps both keys, so a failure reaches both pictures.
        planned.try_emplace(plan->target, *plan);
        owners[plan->target].push_back(pic.key());
        return plan->target;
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
    // Has to come before missing is worked out, because a failed copy shows there by its erased
    // destfile.
    runPlanned(planned, owners, *pics);
    std::set<std::string> missingSet;
    // A picture is missing when it names a source but has no copy. The set sorts the names and
    // drops repeats, so the number shown counts source names, not pictures.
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
        // An empty media field is no restriction: "" and "pw" are kept, "w" is removed.
        if (!media.empty() && media.find('p') == std::string::npos)
            printed.remove(*p);
    }
    PicOutOptions opts;
    opts.bks = books;
    opts.skipkey = "disabled";
    opts.usedest = true;
    opts.media = "p";
    opts.checks = view_.picChecksView.get();
    // A cut-out that would let more lines of its paragraph run first than
    // a column holds is set beside the paragraph's first lines.
    std::vector<std::string> refused;
    const double columnLines = pageGeometry(model_).lines();
    listed.clear();
    for (Picture* p : printed.get_pics()) {
        if (!printed.outstr(*p, opts))
            continue;
        const std::string place = p->str(kPlaceField);
        if (const auto problem = cutOutLinesProblem(p->str("pgpos"), columnLines)) {
            refused.push_back((place.empty() ? std::string() : place + ": ") + p->str("anchor") + ": pgpos '" +
                              p->str("pgpos") + "' " + *problem);
            // Keeps the two letters and drops the number, so "hl40" becomes "hl". This is done
            // before out writes the text, so the list file and listed start from the same code.
            p->set("pgpos", p->str("pgpos").substr(0, 2));
        }
        listed.push_back({place, p->str("anchor"), p->str("src"), p->str("destfile"), p->str("pgpos")});
    }
    if (!refused.empty())
        report_(_("Some pictures' position codes cannot be placed"), inkstave::join(refused, "\n"));
    leftOut = pics->leftOutLines;
    std::string text;
    for (const auto& l : printed.out(std::nullopt, opts))
        text += l + "\n";
    if (auto it = model_.changes.find("piclist"); it != model_.changes.end())
        text = runChanges(it->second, "PIC", text);
    const std::string listname = jobname + ".piclist";
    // What the change rules and the picture checks gave is checked as the
    // list file was: no value TeX cannot take reaches it.
    std::vector<std::string> misfits;
    text = checkPiclistValues(text, listname, [&](const std::string& m) { misfits.push_back(m); });
    if (!misfits.empty())
        report_(_("Some values of the picture list do not fit and were left out"), inkstave::join(misfits, "\n"));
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
