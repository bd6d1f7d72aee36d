/*
 * Finds, drops and converts transparency in a PDF. The three public functions all start from
 * byResources, which walks every drawing and gathers content streams by the resources they share,
 * so that shared resources are judged together. dropMereTransparency first rewrites soft masks
 * that need no blending, then asks uses whether real transparency is left before it removes
 * groups. blendIn moves groups to another colour space, soft mask backdrops first. Edits go
 * straight into the document's own objects, so a changed image, mask or group changes for
 * everything that draws it.
 */
#include "layout/detail/transparency.h"

#include "layout/detail/pdfimage.h"
#include "layout/detail/pdfwalk.h"
#include "layout/pdf/pdfdoc.h"
#include "services/logging.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

namespace qs::transparency {

namespace {

using QOH = QPDFObjectHandle;

// Takes a page dictionary or a form stream, whose /Group sits in the stream's dictionary. Other
// kinds of object fall through to null and give false.
bool isTransparencyGroup(QOH owner)
{
    QOH d = owner.isStream() ? owner.getDict() : owner;
    QOH g = d.isDictionary() ? d.getKey("/Group") : QOH::newNull();
    return g.isDictionary() && g.getKey("/S").isName() && g.getKey("/S").getName() == "/Transparency";
}

// A missing key arrives as null, is no number and so counts as opaque, which is the PDF default
// for /ca and /CA.
bool below1(QOH v)
{
    return v.isNumber() && v.getNumericValue() < 1.0;
}

// What makes a graphics state transparent, or nothing.
std::string transparentState(QOH gs)
{
    if (!gs.isDictionary())
        return {};
    if (below1(gs.getKey("/ca")) || below1(gs.getKey("/CA")))
        return "an opacity below 1";
    QOH bm = gs.getKey("/BM");
    // /Compatible is an old synonym of /Normal in PDF, so neither counts as blending.
    auto normal = [](QOH n) { return n.isName() && (n.getName() == "/Normal" || n.getName() == "/Compatible"); };
    if (!bm.isNull()) {
        bool all = true;
        // /BM may be a list of modes for the viewer to choose from. One mode other than normal is
        // enough to count as blending, whichever the viewer would take.
        if (bm.isArray())
            for (auto& b : bm.aitems())
                all = all && normal(b);
        else
            all = normal(bm);
        if (!all)
            return "a blend mode";
    }
    // The usual way to switch a mask off is the name /None, which is no dictionary and so passes
    // as opaque.
    QOH sm = gs.getKey("/SMask");
    if (sm.isDictionary())
        return "a soft mask";
    return {};
}

// What makes an image transparent, or nothing.
std::string transparentImage(QOH image)
{
    QOH d = image.isStream() ? image.getDict() : QOH::newNull();
    if (!d.isDictionary())
        return {};
    if (d.getKey("/SMask").isStream())
        return "a soft mask";
    // JPEG 2000 images can carry their alpha inside the image data. A non-zero /SMaskInData says
    // that it is used, with no /SMask stream to find.
    QOH in = d.getKey("/SMaskInData");
    if (in.isNumber() && in.getNumericValue() != 0)
        return "an alpha channel";
    return {};
}

bool isImage(QOH x)
{
    return x.isStream() && x.getDict().getKey("/Subtype").isName() &&
           x.getDict().getKey("/Subtype").getName() == "/Image";
}

// The drawings, grouped by the resources they use (by the resources' object,
// or for resources held in their owner, by the owner).
struct ResourceUse {
    QOH resources;
    std::vector<QOH> streams;
    int page = 0;
    std::string what;
};

// Each entry keeps the page and description of the drawing that opened it, so findings in shared
// resources are reported for that drawing. When given, all receives every drawing, including those
// without a resources dictionary.
std::vector<ResourceUse> byResources(QPDF& pdf, std::vector<pdfwalk::Drawing>* all = nullptr)
{
    std::vector<ResourceUse> out;
    std::map<std::pair<QPDFObjGen, bool>, std::size_t> at;
    pdfwalk::eachDrawing(pdf, [&](const pdfwalk::Drawing& drawing) {
        pdfwalk::Drawing d = drawing;
        if (all)
            all->push_back(d);
        if (!d.resources.isDictionary())
            return;
        // The flag is part of the key so that an id taken from a resources object never matches
        // the same id taken from an owner.
        const bool own = d.resources.isIndirect();
        const auto key = std::make_pair(own ? d.resources.getObjGen() : d.owner.getObjGen(), own);
        auto it = at.find(key);
        if (it == at.end() || !d.owner.isIndirect()) {
            out.push_back(ResourceUse{d.resources, {}, d.page, d.what});
            it = at.emplace(key, out.size() - 1).first;
        }
        out[it->second].streams.push_back(d.stream);
    });
    return out;
}

} // namespace

// With groups false, bare transparency groups are not reported, only what really needs blending.
// Findings stop at max in the order they are found; sorting by page comes afterwards.
std::vector<Use> uses(QPDF& pdf, bool groups, std::size_t max)
{
    std::vector<Use> out;
    auto add = [&](int page, const std::string& what) {
        if (out.size() < max)
            out.push_back(Use{page, what});
    };
    std::vector<pdfwalk::Drawing> drawings;
    auto users = byResources(pdf, &drawings);
    if (groups) {
        int pageNo = 0;
        for (QOH page : pdf.getAllPages())
            if (++pageNo, isTransparencyGroup(page))
                add(pageNo, "a transparency group on page " + std::to_string(pageNo));
        // A form can be drawn many times, so its object id is remembered and its group is reported
        // once.
        std::set<QPDFObjGen> owners;
        for (auto& d : drawings)
            if (d.owner.isStream() && isTransparencyGroup(d.owner) && owners.insert(d.owner.getObjGen()).second)
                add(d.page, "a transparency group in " + d.what);
    }
    for (auto& u : users) {
        if (out.size() >= max)
            break;
        // What the resources hold that would be transparent, by name.
        std::map<std::string, std::string> states, images;
        QOH gs = u.resources.getKey("/ExtGState");
        if (gs.isDictionary())
            for (const auto& key : gs.getKeys())
                if (auto why = transparentState(gs.getKey(key)); !why.empty())
                    states[key] = why;
        QOH xobjs = u.resources.getKey("/XObject");
        if (xobjs.isDictionary())
            for (const auto& key : xobjs.getKeys())
                if (QOH x = xobjs.getKey(key); isImage(x))
                    if (auto why = transparentImage(x); !why.empty())
                        images[key] = why;
        if (states.empty() && images.empty())
            continue;
        // Resources often list more than the content uses. A state counts only when a stream of
        // this entry names it with gs, an image only when one names it with Do. Streams are
        // searched just for the kinds that have a candidate.
        std::set<std::string> usedStates, usedImages;
        for (auto s : u.streams) {
            if (!states.empty())
                for (const auto& n : pdfwalk::namesUsed(s, "gs"))
                    usedStates.insert(n);
            if (!images.empty())
                for (const auto& n : pdfwalk::namesUsed(s, "Do"))
                    usedImages.insert(n);
        }
        for (const auto& [key, why] : states)
            if (usedStates.count(key))
                add(u.page, why + " in the graphics state " + key + " of " + u.what);
        for (const auto& [key, why] : images)
            if (usedImages.count(key))
                add(u.page, why + " on the image " + key + " of " + u.what);
    }
    // Annotations drawn with an opacity.
    int pageNo = 0;
    for (QOH page : pdf.getAllPages()) {
        ++pageNo;
        QOH annots = page.getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems())
                if (a.isDictionary() && below1(a.getKey("/CA")))
                    add(pageNo, "an opacity below 1 of an annotation on page " + std::to_string(pageNo));
    }
    // The sort is stable, so findings on one page keep the order in which they were found.
    std::stable_sort(out.begin(), out.end(), [](const Use& a, const Use& b) { return a.page < b.page; });
    return out;
}

namespace {

// A soft mask that is opaque everywhere (1) or opaque or clear everywhere
// (2), read from its samples; 0 for any other or one that cannot be read.
int maskLevels(QOH smask, std::string& stencil, int& w, int& h)
{
    try {
        pdfimg::PdfImage m(smask);
        if (!m.usable() || m.img->channels != 1)
            return 0;
        // Half an 8-bit step of tolerance at each end: a sample of 1/255 (0.0039) lies above lo
        // (0.0020) and 254/255 below hi, so either makes the mask a graded one and returns 0.
        constexpr float lo = 0.5f / 255, hi = 254.5f / 255;
        bool opaque = true;
        for (float v : m.img->v) {
            if (v > lo && v < hi)
                return 0;
            opaque = opaque && v >= hi;
        }
        if (opaque)
            return 1;
        w = m.width;
        h = m.height;
        // Rows are padded to whole bytes, highest bit first. With w = 10 a row takes 2 bytes, and
        // a clear sample at x = 9 sets bit 0x40 of the second. Set bits mark the clear samples.
        const std::size_t rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
        stencil.assign(rowBytes * h, '\0');
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (m.img->v[static_cast<std::size_t>(y) * w + x] <= lo)
                    stencil[rowBytes * y + x / 8] =
                        static_cast<char>(stencil[rowBytes * y + x / 8] | (0x80 >> (x % 8)));
        return 2;
    } catch (const PdfValueError& e) {
        // An unreadable mask is only logged; the 0 makes the caller leave it in place.
        QS_LOG(logging::getLogger("quireset.pdf"), logging::INFO) << "A soft mask cannot be read: " << e.what();
        return 0;
    }
}

} // namespace

void dropMereTransparency(QPDF& pdf)
{
    std::vector<pdfwalk::Drawing> drawings;
    auto users = byResources(pdf, &drawings);
    // An image listed in several resources is looked at once.
    std::set<QPDFObjGen> done;
    for (auto& u : users) {
        QOH xobjs = u.resources.getKey("/XObject");
        if (!xobjs.isDictionary())
            continue;
        for (const auto& key : xobjs.getKeys()) {
            QOH x = xobjs.getKey(key);
            if (!isImage(x) || !x.getDict().getKey("/SMask").isStream() || !done.insert(x.getObjGen()).second)
                continue;
            std::string stencil;
            int w = 0, h = 0;
            QOH d = x.getDict();
            // 1 means that the mask hides nothing and can simply go; 2 means that a one-bit /Mask
            // shows the same result without blending.
            const int levels = maskLevels(d.getKey("/SMask"), stencil, w, h);
            if (levels == 0)
                continue;
            // (a /Mask beside a /SMask was not in force)
            d.removeKey("/SMask");
            d.removeKey("/Mask");
            if (levels == 2)
                d.replaceKey("/Mask", pdfimg::maskImage(pdf, stencil, w, h, true));
        }
    }
    // Must follow the mask replacement, since masks just removed would still count. One finding is
    // enough to keep all groups, because their blending may then matter.
    if (!uses(pdf, false, 1).empty())
        return;
    for (QOH page : pdf.getAllPages())
        if (isTransparencyGroup(page))
            page.removeKey("/Group");
    // Groups of soft masks stay, as a soft mask's /G has to be a transparency group.
    for (auto& d : drawings)
        if (!d.softMaskGroup && d.owner.isStream() && isTransparencyGroup(d.owner))
            d.owner.getDict().removeKey("/Group");
}

// /DeviceCMYK gives backdrops of four components; any other space is handled as having one.
void blendIn(QPDF& pdf, const std::string& space)
{
    const bool cmyk = space == "/DeviceCMYK";
    std::vector<pdfwalk::Drawing> drawings;
    auto users = byResources(pdf, &drawings);
    // The backdrops of luminosity soft masks first, while their groups still
    // name the space they are in.
    std::set<QPDFObjGen> masks;
    for (auto& u : users) {
        QOH states = u.resources.getKey("/ExtGState");
        if (!states.isDictionary())
            continue;
        for (const auto& key : states.getKeys()) {
            QOH gs = states.getKey(key);
            QOH sm = gs.isDictionary() ? gs.getKey("/SMask") : QOH::newNull();
            if (!sm.isDictionary() || (sm.isIndirect() && !masks.insert(sm.getObjGen()).second))
                continue;
            QOH g = sm.getKey("/G");
            QOH group = g.isStream() ? g.getDict().getKey("/Group") : QOH::newNull();
            QOH bc = sm.getKey("/BC");
            if (!group.isDictionary() || !bc.isArray())
                continue;
            std::vector<double> c;
            for (auto& v : bc.aitems())
                c.push_back(v.isNumber() ? v.getNumericValue() : 0);
            const int n = pdfimg::directComponents(group.getKey("/CS"));
            // The backdrop must fit its group's space and not already have the target's count.
            // This also makes a second visit to a direct soft mask harmless: its new /BC no longer
            // matches the group's old /CS.
            if (n != static_cast<int>(c.size()) || n == (cmyk ? 4 : 1))
                continue;
            double r = c[0], gr = c[0], b = c[0];
            if (n == 3) {
                gr = c[1];
                b = c[2];
            } else if (n == 4) {
                // Only reached on the way to gray. CMYK 0.2, 0, 0, 0.5 gives red 0.8 * 0.5 = 0.4
                // and green and blue 0.5, from which the luminance is taken.
                r = (1 - c[0]) * (1 - c[3]);
                gr = (1 - c[1]) * (1 - c[3]);
                b = (1 - c[2]) * (1 - c[3]);
            }
            std::vector<QOH> out;
            if (cmyk) {
                // Gray goes to black ink alone: 0.25 becomes 0, 0, 0, 0.75.
                const auto k = n == 1 ? std::array<double, 4>{0, 0, 0, 1 - c[0]} : pdfimg::rgbToCmyk(r, gr, b);
                for (double v : k)
                    out.push_back(QOH::newReal(v, 4));
            } else {
                out.push_back(QOH::newReal(pdfimg::luminance(r, gr, b), 4));
            }
            sm.replaceKey("/BC", QOH::newArray(out));
        }
    }
    std::vector<QOH> owners;
    for (QOH page : pdf.getAllPages())
        owners.push_back(page);
    // Pages are already in the list, so only streams are added. A form may appear twice; the
    // second time its /CS already names the space.
    for (auto& d : drawings)
        if (d.owner.isStream())
            owners.push_back(d.owner);
    for (auto& owner : owners) {
        QOH dict = owner.isStream() ? owner.getDict() : owner;
        QOH group = dict.getKey("/Group");
        // A group that names no space is left so.
        if (!isTransparencyGroup(owner) || group.getKey("/CS").isNull())
            continue;
        QOH cs = group.getKey("/CS");
        if (!(cs.isName() && cs.getName() == space))
            group.replaceKey("/CS", QOH::newName(space));
    }
}

} // namespace qs::transparency
