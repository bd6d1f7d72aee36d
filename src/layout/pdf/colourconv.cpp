// The colour step: every page's content (and the forms it draws), its
// images, its annotations and the document's output intent converted for a
// colour target.
#include "layout/detail/contentrewrite.h"
#include "layout/detail/inlineimage.h"
#include "layout/detail/pdffunction.h"
#include "layout/detail/pdfimage.h"
#include "layout/detail/pdfwalk.h"
#include "layout/detail/transparency.h"
#include "layout/pdf/fixcol.h"
#include "layout/pdf/highlights.h"
#include "services/files/fileio.h"
#include "services/logging.h"
#include "typeset/snippets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <lcms2.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace qs {

namespace fs = std::filesystem;
using content::fixed;
using content::Operation;
using content::simplefloat;
using pdfimg::PdfImage;

namespace {

using QOH = QPDFObjectHandle;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a colour target does with each page: its operator handler for one
// content stream (with the resources its names refer to), its image
// recoding and what it adds to the page's resources afterwards.
struct PageWork {
    // The handler answers with nothing to keep an operation as it is, with text to write in its
    // place, or with an empty string to write nothing for it.
    std::function<content::Handler(QOH page, QOH resources)> handlerFor;
    // A replacement for an image, or nothing to keep it.
    std::function<std::optional<QOH>(PdfImage&)> image;
    // Runs after the page's own drawings and before those of the next page, so state gathered by
    // the handlers can be used and reset here page by page.
    std::function<void(QOH page)> after;
    // Converts a shading (a dictionary, or a stream for the meshes) in
    // place, the resources it is named in given; where names it for the log
    // ("page 2, object 7 0").
    std::function<void(QOH shading, QOH resources, const std::string& where)> shading;
    // Only reads: the handler sees every operation and changes nothing,
    // images are looked at and kept.
    bool readOnly = false;
};

// The inline images of a content stream recoded through image, around the
// handler of its other operators. An inline image that cannot be read or
// written back stays as it is, and the reason is logged.
content::Handler withInlineImages(QPDF& pdf, QOH resources, content::Handler inner,
                                  std::function<std::optional<QOH>(PdfImage&)> image)
{
    // Carries the dictionary from "ID" to "EI", since the image can be judged only once its data
    // has come. The operands serve to decode it, the raw text to write it back unchanged.
    struct State {
        std::vector<QOH> dict;
        std::string dictText;
    };
    auto state = std::make_shared<State>();
    return [&pdf, resources, inner = std::move(inner), image = std::move(image),
            state](const Operation& op) -> std::optional<std::string> {
        // "BI" and "ID" are swallowed here; the answer to "EI" writes the whole image, either the
        // original rebuilt or its replacement. Letting one of them through would write it twice.
        if (op.op == "BI")
            return std::string();
        if (op.op == "ID") {
            state->dict = op.operands;
            state->dictText.clear();
            for (const auto& t : op.raw) {
                state->dictText += ' ';
                state->dictText.append(t);
            }
            return std::string();
        }
        if (op.op != "EI")
            return inner(op);
        std::string data;
        if (!op.operands.empty() && op.operands.back().isInlineImage())
            data = op.operands.back().getInlineImageValue();
        // The image as it stood, put together again from the raw tokens. It is the answer wherever
        // the image is not replaced, because "BI" and "ID" have already been dropped from the
        // output.
        std::string original = "BI" + state->dictText + " ID\n" + data;
        // "EI" has to stand apart from the data before it, so a space goes in unless the data
        // already ends in white space. The empty test comes first, as back() needs at least one
        // byte.
        if (data.empty() || !std::isspace(static_cast<unsigned char>(data.back())))
            original += ' ';
        original += "EI";
        if (!image)
            return original;
        std::string why;
        auto stream = pdfimg::inlineAsStream(pdf, state->dict, data, resources, why);
        if (stream) {
            QOH mask = stream->getDict().getKey("/ImageMask");
            if (mask.isBool() && mask.getBoolValue())
                return original; // a stencil takes the colour in force
            std::optional<PdfImage> decoded;
            try {
                decoded.emplace(*stream);
            } catch (const PdfValueError& e) {
                why = e.what();
            }
            if (decoded && !decoded->usable()) {
                why = decoded->why;
            } else if (decoded) {
                auto rep = image(*decoded);
                if (!rep)
                    return original;
                // Written inline again, the image may need its colour space named in the
                // resources; when that cannot be done the original is kept and the reason logged
                // below.
                if (auto text = pdfimg::streamAsInline(pdf, *rep, resources))
                    return *text;
                why = "its new colour space has no resources to go in";
            }
        }
        std::cerr << "An inline image keeps its colours: " << why << '\n';
        return original;
    };
}

// Walks the pages (pdfwalk): rewrites each content stream, form, tiling
// pattern, glyph, appearance and soft-mask group once, converts the
// shadings, and replaces each image (once per image object; every page gets
// the converted one). A work without a handler rewrites no stream; after
// runs for every page once its drawings are done.
void convertPages(QPDF& pdf, const PageWork& work)
{
    // Collected before the walk so that a drawing's page number can be used as an index. A page
    // without a resource dictionary of its own gets an empty one, so that later steps have
    // somewhere to add names.
    std::vector<QOH> pages;
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QOH page = ph.getObjectHandle();
        if (!page.getKey("/Resources").isDictionary())
            page.replaceKey("/Resources", QOH::newDictionary());
        pages.push_back(page);
    }
    std::set<QPDFObjGen> doneShadings;
    std::set<std::pair<QPDFObjGen, bool>> doneResources;
    std::map<QPDFObjGen, std::optional<QOH>> doneImages;
    std::size_t finished = 0; // pages whose after has run
    // Runs after for the first n pages that have not had it yet. Because finished only grows, a
    // page gets it once, and pages on which nothing is drawn are caught up too.
    auto finishUpTo = [&](std::size_t n) {
        for (; finished < n && finished < pages.size(); ++finished)
            if (work.after)
                work.after(pages[finished]);
    };
    pdfwalk::eachDrawing(pdf, [&](const pdfwalk::Drawing& drawing) {
        const int pageNo = drawing.page;
        // A drawing of page 3 shows that pages 1 and 2 are done, so their after runs now, before
        // the handlers for page 3 start to gather state again.
        finishUpTo(static_cast<std::size_t>(pageNo - 1));
        QOH page = pages.at(static_cast<std::size_t>(pageNo - 1));
        QOH res = drawing.resources, stream = drawing.stream, owner = drawing.owner;
        auto shading = [&](QOH sh, const std::string& key) {
            // The insert comes last in the test, so a shading is marked as done only when it is
            // about to be converted. Converting it twice would read target colours as source
            // colours. A direct shading has no object number and relies on its resources being
            // gone through once.
            if (!work.shading || (!sh.isDictionary() && !sh.isStream()) ||
                (sh.isIndirect() && !doneShadings.insert(sh.getObjGen()).second))
                return;
            work.shading(sh, res,
                         "page " + std::to_string(pageNo) + ", " +
                             (sh.isIndirect() ? "object " + sh.getObjGen().unparse(' ') : "shading " + key));
        };
        // Resources that are an object of their own are known by their number, direct ones by the
        // number of their owner. The flag keeps the two apart: object 7 as a resource dictionary
        // and object 7 as the owner of one are different entries.
        const auto resKey = std::make_pair(res.isIndirect() ? res.getObjGen() : owner.getObjGen(), res.isIndirect());
        if (res.isDictionary() && doneResources.insert(resKey).second) {
            QOH patterns = res.getKey("/Pattern");
            if (patterns.isDictionary())
                for (const auto& key : patterns.getKeys()) {
                    QOH p = patterns.getKey(key);
                    // Tiling patterns are streams, and the walk hands over their content as
                    // drawings; a shading pattern is a plain dictionary that draws nothing itself,
                    // so its shading is picked up here.
                    if (p.isDictionary() && !p.isStream()) // a shading pattern
                        shading(p.getKey("/Shading"), "of pattern " + key);
                }
            QOH shadings = res.getKey("/Shading");
            if (shadings.isDictionary())
                for (const auto& key : shadings.getKeys())
                    shading(shadings.getKey(key), key);
            QOH xobjs = res.getKey("/XObject");
            if (xobjs.isDictionary() && work.image)
                for (const auto& key : xobjs.getKeys()) {
                    QOH x = xobjs.getKey(key);
                    if (!x.isStream() || !x.getDict().getKey("/Subtype").isName() ||
                        x.getDict().getKey("/Subtype").getName() != "/Image")
                        continue;
                    const QPDFObjGen og = x.getObjGen();
                    auto it = doneImages.find(og);
                    // The first meeting decides for the whole document, and an entry holding
                    // nothing means the image stays. Later resource dictionaries naming the same
                    // object get the same replacement without decoding it again.
                    if (it == doneImages.end()) {
                        std::optional<QOH> rep;
                        try {
                            PdfImage img(x);
                            if (img.usable())
                                rep = work.image(img);
                            else
                                QS_LOG(logging::getLogger("quireset.pdf"), logging::INFO)
                                    << "The image " << key << " on page " << pageNo
                                    << " keeps its colours: " << img.why;
                        } catch (const PdfValueError& e) {
                            // Thrown again with the image's name, page and object, which the
                            // decoder does not know. Unlike an unusable image, which is logged and
                            // kept, this ends the conversion.
                            throw PdfValueError(std::string(e.what()) + " in the image " + key + " on page " +
                                                std::to_string(pageNo) + ", object " + og.unparse(' '));
                        }
                        it = doneImages.emplace(og, rep).first;
                        // A form or resources shared with a later page hold
                        // the replacement there: it is done already.
                        if (rep && rep->isIndirect())
                            doneImages.emplace(rep->getObjGen(), std::nullopt);
                    }
                    if (it->second)
                        xobjs.replaceKey(key, *it->second);
                }
        }
        // Images and shadings have been dealt with by now, so a work that has no handler still
        // converts those.
        if (!work.handlerFor)
            return;
        auto handler = withInlineImages(pdf, res, work.handlerFor(page, res), work.image);
        // The answer is thrown away on a reading pass. The handler, and the image function behind
        // it for inline images, run for what they record.
        if (work.readOnly)
            content::scanStream(stream, [&](const Operation& op) { handler(op); });
        else
            content::rewriteStream(stream, handler);
    });
    finishUpTo(pages.size());
}

// Replaces the first output intent's profile; returns its data, or nothing
// when the document has none.
std::optional<std::string> pushICC(QPDF& pdf, const std::string& profile, int n, bool copy)
{
    QOH root = pdf.getRoot();
    QOH intents = root.getKey("/OutputIntents");
    if (!intents.isArray() || intents.getArrayNItems() == 0)
        return std::nullopt;
    // With copy set, the array, its dictionaries and below the profile stream are replaced by
    // copies before anything is changed, so other holders of the old objects go on seeing the old
    // profile.
    if (copy) {
        std::vector<QOH> copies;
        for (auto& i : intents.aitems())
            copies.push_back(i.isDictionary() ? pdf.makeIndirectObject(i.shallowCopy()) : i);
        intents = QOH::newArray(copies);
        root.replaceKey("/OutputIntents", intents);
    }
    QOH first = intents.getArrayItem(0);
    if (!first.isDictionary())
        return std::nullopt;
    QOH prof = first.getKey("/DestOutputProfile");
    std::string data;
    if (prof.isStream()) {
        if (copy) {
            prof = prof.copyStream();
            first.replaceKey("/DestOutputProfile", prof);
        }
        // The old profile's bytes are the fallback: they are written back, and returned, when no
        // new profile file is there. A profile that cannot be read is logged and does not stop the
        // conversion.
        try {
            auto b = prof.getStreamData(qpdf_dl_specialized);
            data.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        } catch (const std::exception& e) {
            QS_LOG(logging::getLogger("quireset.pdf"), logging::WARNING)
                << "The output intent's colour profile could not be read: " << e.what();
        }
    } else {
        prof = QOH::newStream(&pdf, std::string());
        first.replaceKey("/DestOutputProfile", prof);
    }
    std::error_code ec;
    // The error code form of exists keeps a file system error from throwing; such an error counts
    // as no profile.
    if (!profile.empty() && fs::exists(profile, ec))
        data = readBytes(profile);
    // The null filter and parameters go with the plain bytes given here; an old /Filter left
    // behind would make readers decode data that is no longer encoded.
    prof.replaceStreamData(data, QOH::newNull(), QOH::newNull());
    prof.getDict().replaceKey("/Binary", QOH::newBool(true));
    // The number of components has to agree with the profile: 4 for the CMYK target, 3 for RGB.
    // Zero leaves the entry alone.
    if (n != 0)
        prof.getDict().replaceKey("/N", QOH::newInteger(n));
    return data;
}

// Numbers go through simplefloat and are parsed back, so they are rounded to dp decimals as
// operands in the content are; callers that need finer values pass 6.
QOH numArray(const std::vector<double>& v, int dp = 3)
{
    std::vector<QOH> items;
    for (double d : v)
        items.push_back(QOH::parse(simplefloat(d, dp)));
    return QOH::newArray(items);
}

// One entry that is not a number makes the whole result empty, so callers need a single test for
// "no usable colour". An empty array, which for an annotation means no colour, ends the same way.
std::vector<double> colourOf(QOH c)
{
    std::vector<double> out;
    if (!c.isArray())
        return out;
    for (auto& i : c.aitems()) {
        if (!i.isNumber())
            return {};
        out.push_back(i.getNumericValue());
    }
    return out;
}

// Annotation colours (/C, and /IC of shapes) through convert; an entry that
// is not an array of numbers keeps its colour.
void convertAnnotations(QPDF& pdf, const std::function<std::optional<std::vector<double>>(std::vector<double>)>& f)
{
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QOH annots = ph.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (auto& a : annots.aitems()) {
            if (!a.isDictionary())
                continue;
            for (const char* key : {"/C", "/IC"}) {
                auto c = colourOf(a.getKey(key));
                if (c.empty())
                    continue;
                // The function answers with nothing for a number of components it does not
                // convert, and the entry then keeps its colour.
                if (auto r = f(c))
                    a.replaceKey(key, numArray(*r));
            }
        }
    }
}

// Takes the operands next to the operator, so stray ones in front do no harm: 9 0.1 0.2 0.3 with n
// = 3 gives 0.1 0.2 0.3. Too few is an error, which reaches the caller of the conversion.
std::vector<double> lastN(const std::vector<double>& v, std::size_t n)
{
    if (v.size() < n)
        throw PdfValueError("A colour operator has too few operands");
    return std::vector<double>(v.end() - static_cast<std::ptrdiff_t>(n), v.end());
}

// A colour space as the colour step sees it: the device family its
// colours convert from, Ink for a separation or DeviceN (whose colours stay
// where the target keeps inks, and go through their tint transform where it
// does not), or Other for spaces whose colours stay (patterns, spaces that
// cannot be read).
struct SpaceKind {
    enum Family { Gray, RGB, CMYK, Indexed, Lab, Ink, Other };
    Family family = Gray;
    Family base = Other;                             // Indexed: the family of the base space
    std::string table;                               // Indexed: the lookup table
    std::array<double, 3> white{0.9505, 1.0, 1.089}; // Lab
    std::size_t inks = 0;                            // Ink: its number of colorants
    std::shared_ptr<const pdffn::Function> tint;     // Ink: into the alternate space
    std::shared_ptr<SpaceKind> alternate;            // Ink
    // Whether the space itself is one of the device spaces (kept as it is
    // when it is of the target's family).
    bool device = true;
};

// The remaining fields keep their defaults, device among them, which is right for spaces set by
// "rg", "g" and "k".
SpaceKind deviceKind(SpaceKind::Family f)
{
    SpaceKind k;
    k.family = f;
    return k;
}

// Sorts a colour space by what it takes to convert its colours, following names through the
// resources and going into base and alternate spaces. What it cannot use comes back as Other,
// which tells callers to leave the colours alone; damaged spaces are not reported by exceptions
// from the parts read here.
SpaceKind classify(QOH space, QOH resources, int depth = 0)
{
    SpaceKind k;
    k.device = false;
    // Spaces may name each other in a circle; more than eight steps down, the space is given up as
    // Other.
    if (depth > 8) {
        k.family = SpaceKind::Other;
        return k;
    }
    if (space.isName()) {
        const std::string n = space.getName();
        k.device = true;
        // The short names are those that inline images may use for the device spaces.
        if (n == "/DeviceGray" || n == "/G")
            k.family = SpaceKind::Gray;
        else if (n == "/DeviceRGB" || n == "/RGB")
            k.family = SpaceKind::RGB;
        else if (n == "/DeviceCMYK" || n == "/CMYK")
            k.family = SpaceKind::CMYK;
        else {
            QOH spaces = resources.isDictionary() ? resources.getKey("/ColorSpace") : QOH::newNull();
            QOH named = spaces.isDictionary() ? spaces.getKey(n) : QOH::newNull();
            // An unknown name stays as it is, and so does a pattern space, whose colour operands
            // are pattern names.
            if (named.isNull() || n == "/Pattern") {
                k.family = SpaceKind::Other;
                k.device = false;
                return k;
            }
            k = classify(named, resources, depth + 1);
            // A space reached through a resource name does not count as a device space, even when
            // the resource is just another name for one.
            k.device = false;
        }
        return k;
    }
    if (!space.isArray() || space.getArrayNItems() == 0 || !space.getArrayItem(0).isName()) {
        k.family = SpaceKind::Other;
        return k;
    }
    const std::string fam = space.getArrayItem(0).getName();
    QOH arg = space.getArrayNItems() > 1 ? space.getArrayItem(1) : QOH::newNull();
    if (fam == "/ICCBased") {
        // An ICC-based space is sorted by its number of components alone: 1 grey, 3 RGB, 4 CMYK.
        // The profile itself is not read, and a missing or different count gives Other.
        QOH n = arg.isStream() ? arg.getDict().getKey("/N") : QOH::newNull();
        const long long comps = n.isInteger() ? n.getIntValue() : 0;
        k.family = comps == 1   ? SpaceKind::Gray
                   : comps == 3 ? SpaceKind::RGB
                   : comps == 4 ? SpaceKind::CMYK
                                : SpaceKind::Other;
    } else if (fam == "/CalRGB") {
        k.family = SpaceKind::RGB;
    } else if (fam == "/CalGray") {
        k.family = SpaceKind::Gray;
    } else if (fam == "/Lab") {
        k.family = SpaceKind::Lab;
        QOH w = arg.isDictionary() ? arg.getKey("/WhitePoint") : QOH::newNull();
        if (w.isArray() && w.getArrayNItems() == 3)
            for (int i = 0; i < 3; ++i)
                if (w.getArrayItem(i).isNumber())
                    k.white[static_cast<std::size_t>(i)] = w.getArrayItem(i).getNumericValue();
    } else if ((fam == "/Indexed" || fam == "/I") && space.getArrayNItems() >= 4) {
        // The base decides how many table bytes make up one colour. Its family is all that is kept
        // of it, so a calibrated or ICC-based base is treated like the device space of that
        // family.
        const SpaceKind base = classify(arg, resources, depth + 1);
        QOH lookup = space.getArrayItem(3);
        k.family = SpaceKind::Indexed;
        k.base = base.family;
        try {
            if (lookup.isStream()) {
                auto b = lookup.getStreamData(qpdf_dl_specialized);
                k.table.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
            } else if (lookup.isString()) {
                k.table = lookup.getStringValue();
            }
        } catch (const std::exception&) {
            k.base = SpaceKind::Other;
        }
        // Tables over Lab, inks or unreadable bases are not converted. A table whose stream failed
        // to decode has had its base set to Other above and ends here too.
        if (k.base != SpaceKind::Gray && k.base != SpaceKind::RGB && k.base != SpaceKind::CMYK)
            k.family = SpaceKind::Other;
    } else if ((fam == "/Separation" || fam == "/DeviceN") && space.getArrayNItems() >= 4) {
        // Stays Other until the colorants, the alternate space and the tint transform have been
        // checked, so each early return below means that the colours are kept.
        k.family = SpaceKind::Other;
        const std::size_t n = fam == "/Separation" ? 1
                              : arg.isArray()      ? static_cast<std::size_t>(arg.getArrayNItems())
                                                   : 0;
        auto alt = std::make_shared<SpaceKind>(classify(space.getArrayItem(2), resources, depth + 1));
        if (n == 0 || n > 32 ||
            (alt->family != SpaceKind::Gray && alt->family != SpaceKind::RGB && alt->family != SpaceKind::CMYK &&
             alt->family != SpaceKind::Lab))
            return k;
        try {
            k.tint = pdffn::read(space.getArrayItem(3));
        } catch (const PdfValueError& e) {
            QS_LOG(logging::getLogger("quireset.pdf"), logging::INFO)
                << "A " << fam.substr(1) << " colour space keeps its inks: " << e.what();
            return k;
        }
        const std::size_t altComps = alt->family == SpaceKind::Gray ? 1 : alt->family == SpaceKind::CMYK ? 4 : 3;
        // The transform must take one input for each colorant and give at least the components of
        // the alternate space: 1 for grey, 4 for CMYK, 3 for RGB and Lab. deviceColour relies on
        // this when it hands the result on.
        if (k.tint->inputs() != n || k.tint->outputs() < altComps)
            return k;
        k.family = SpaceKind::Ink;
        k.inks = n;
        k.alternate = alt;
    } else {
        k.family = SpaceKind::Other;
    }
    return k;
}

// A colour of one of the device families.
struct DeviceColour {
    SpaceKind::Family family; // Gray, RGB or CMYK
    std::vector<double> v;
};

// The colour an "sc"/"scn" operation sets in space, as a device colour;
// nothing for spaces whose colours stay.
std::optional<DeviceColour> deviceColour(const SpaceKind& k, const std::vector<double>& c)
{
    switch (k.family) {
    case SpaceKind::Gray:
        return c.size() >= 1 ? std::optional(DeviceColour{k.family, {c.back()}}) : std::nullopt;
    case SpaceKind::RGB:
    case SpaceKind::CMYK: {
        const std::size_t n = k.family == SpaceKind::RGB ? 3 : 4;
        if (c.size() < n)
            return std::nullopt;
        return DeviceColour{k.family, std::vector<double>(c.end() - static_cast<std::ptrdiff_t>(n), c.end())};
    }
    case SpaceKind::Indexed: {
        if (c.empty())
            return std::nullopt;
        const std::size_t n = k.base == SpaceKind::Gray ? 1 : k.base == SpaceKind::RGB ? 3 : 4;
        // An index is rounded and held at 0 or above before it becomes unsigned. Index 2 over an
        // RGB base reads bytes 6, 7 and 8 of the table.
        const auto i = static_cast<std::size_t>(std::max(0.0, std::round(c.back())));
        DeviceColour out{k.base, {}};
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t at = i * n + j;
            // A table that is too short gives zeros for the missing bytes instead of a read past
            // its end.
            out.v.push_back(at < k.table.size() ? static_cast<unsigned char>(k.table[at]) / 255.0 : 0.0);
        }
        return out;
    }
    case SpaceKind::Ink: {
        if (c.size() < k.inks)
            return std::nullopt;
        // The tints become a colour of the alternate space, which may itself be Lab and is
        // therefore converted by a second call. classify allows no ink space as alternate, so it
        // goes no deeper.
        const auto alt = (*k.tint)(std::vector<double>(c.end() - static_cast<std::ptrdiff_t>(k.inks), c.end()));
        return deviceColour(*k.alternate, alt);
    }
    case SpaceKind::Lab: {
        if (c.size() < 3)
            return std::nullopt;
        // L*a*b* to XYZ against the space's white point, then to RGB.
        const double L = c[c.size() - 3], a = c[c.size() - 2], b = c[c.size() - 1];
        // For L 100 with a and b 0, fx, fy and fz are 116 / 116 = 1 and the result is the white
        // point itself. Below 6/29 the curve is a straight line instead of a cube.
        const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        auto g = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
        const double xyz[3] = {k.white[0] * g(fx), k.white[1] * g(fy), k.white[2] * g(fz)};
        DeviceColour out{SpaceKind::RGB, {}};
        for (const auto& row : pdfimg::kXyzToRgb)
            out.v.push_back(std::clamp(row[0] * xyz[0] + row[1] * xyz[1] + row[2] * xyz[2], 0.0, 1.0));
        return out;
    }
    default:
        return std::nullopt;
    }
}

// The colour spaces in force for filling and stroking, resolved through the
// stream's resources, so that "sc"/"scn" in an RGB or grey space (device,
// calibrated, ICC-based, indexed or Lab) are converted like "rg" and "g".
struct SpaceTracker {
    QOH resources;
    // A default SpaceKind is device grey, which is also what PDF has in force at the start of a
    // page for filling and stroking.
    SpaceKind fill, stroke;
    // Must be shown every operation of the stream in order, including those the handler leaves as
    // they are. It records the source's spaces, not those written out, so later "sc" operands are
    // read in the space they were written for.
    void see(const Operation& op)
    {
        if ((op.op == "cs" || op.op == "CS") && !op.operands.empty() && op.operands.back().isName())
            (op.op == "cs" ? fill : stroke) = classify(op.operands.back(), resources);
        else if (op.op == "rg" || op.op == "RG")
            (op.op == "rg" ? fill : stroke) = deviceKind(SpaceKind::RGB);
        else if (op.op == "g" || op.op == "G")
            (op.op == "g" ? fill : stroke) = deviceKind(SpaceKind::Gray);
        else if (op.op == "k" || op.op == "K")
            (op.op == "k" ? fill : stroke) = deviceKind(SpaceKind::CMYK);
        else if (op.op == "q")
            saved.emplace_back(fill, stroke);
        else if (op.op == "Q" && !saved.empty()) {
            // Both spaces come back together, as "q" saved them. A "Q" without its "q" is passed
            // over, as the stack would be empty.
            std::tie(fill, stroke) = saved.back();
            saved.pop_back();
        }
    }
    // The space in force for op ("sc" ... "SCN").
    const SpaceKind& spaceFor(const Operation& op) const { return (op.op == "sc" || op.op == "scn") ? fill : stroke; }
    // The colour op sets, with the space it sets it in; nothing for an
    // operator that sets no colour, or a colour that stays.
    std::optional<DeviceColour> colourOf(const Operation& op) const
    {
        if (op.op == "rg" || op.op == "RG")
            return DeviceColour{SpaceKind::RGB, lastN(op.numbers(), 3)};
        if (op.op == "g" || op.op == "G")
            return DeviceColour{SpaceKind::Gray, lastN(op.numbers(), 1)};
        if (op.op == "k" || op.op == "K")
            return DeviceColour{SpaceKind::CMYK, lastN(op.numbers(), 4)};
        if (op.op == "sc" || op.op == "scn" || op.op == "SC" || op.op == "SCN") {
            const SpaceKind& k = spaceFor(op);
            // A name as last operand selects a pattern; any numbers before it colour that pattern
            // and are not converted.
            if (k.family == SpaceKind::Other || (!op.operands.empty() && op.operands.back().isName()))
                return std::nullopt;
            return deviceColour(k, op.numbers());
        }
        return std::nullopt;
    }
    // Whether the space of a "cs"/"CS" operation stays for a target of
    // family keep (a device space of that family; ICC-based CMYK for CMYK).
    std::optional<SpaceKind> selected(const Operation& op) const
    {
        // Gives the classified space itself and leaves it to the caller to decide whether it
        // stays; nothing for operators that select no space.
        if ((op.op == "cs" || op.op == "CS") && !op.operands.empty() && op.operands.back().isName())
            return classify(op.operands.back(), resources);
        return std::nullopt;
    }

private:
    std::vector<std::pair<SpaceKind, SpaceKind>> saved;
};

// PDF writes stroking colour operators in capitals ("RG", "SCN") and their filling twins in small
// letters, so the first letter tells them apart.
bool isStroking(const std::string& op)
{
    return !op.empty() && std::isupper(static_cast<unsigned char>(op[0]));
}

// ------------------------------------------------------------- shadings

// Grey of a colour by luminance.
double greyOf(const DeviceColour& c)
{
    if (c.family == SpaceKind::RGB)
        return pdfimg::luminance(c.v[0], c.v[1], c.v[2]);
    // Black darkens what each of the other inks lets through: magenta and yellow full without
    // black give red (1, 0, 0), and full black gives 0 whatever the others are.
    if (c.family == SpaceKind::CMYK)
        return pdfimg::luminance((1 - c.v[0]) * (1 - c.v[3]), (1 - c.v[1]) * (1 - c.v[3]), (1 - c.v[2]) * (1 - c.v[3]));
    return c.v[0];
}

// What a colour target makes of the colours of a shading: its colour space
// with n components, the family whose colours stay as they are, and the
// conversion of one device colour.
struct ShadingTarget {
    QOH space;
    std::size_t n = 0;
    // A shading already of this family is left untouched. The default, Other, keeps no extra
    // family, as shadings in such spaces are left alone anyway.
    SpaceKind::Family keeps = SpaceKind::Other;
    // Has to return n values from 0 to 1, the order being that of the components of space.
    std::function<std::vector<double>(const DeviceColour&)> convert;
};

// Reads and writes the packed values of a mesh, most significant bit first.
class Bits {
public:
    // Reading and writing share the one position, so an object is used either to read the data it
    // was given or to write from empty, not both.
    explicit Bits(std::string data = {}) : data_(std::move(data)) {}
    std::size_t left() const { return data_.size() * 8 - at_; }
    // The caller checks left() first, as there is no test here for the end of the data; n may be
    // up to 32. From the byte A5, two reads of 4 give 10 and then 5.
    std::uint32_t read(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at_)
            v = (v << 1) | ((static_cast<unsigned char>(data_[at_ / 8]) >> (7 - at_ % 8)) & 1u);
        return v;
    }
    void write(std::uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i, ++at_) {
            // A new zero byte is added when the position stands on a byte boundary, so bits not
            // written later remain 0: the value 5 in 3 bits leaves the byte A0.
            if (at_ % 8 == 0)
                data_.push_back('\0');
            if ((v >> i) & 1u)
                data_.back() = static_cast<char>(data_.back() | (1 << (7 - at_ % 8)));
        }
    }
    // Moves on to the next whole byte, from bit 13 to 16, and stays put on a boundary. When
    // writing, the skipped bits are there already as zeros.
    void align() { at_ = (at_ + 7) / 8 * 8; }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    std::size_t at_ = 0;
};

// A missing entry or one that is not an integer counts as 0, which is in none of the lists passed,
// so it is refused as well. The sizes allowed also keep a read within the 32 bits that Bits can
// return.
int bitsEntry(QOH dict, const char* key, std::initializer_list<int> allowed)
{
    QOH v = dict.getKey(key);
    const long long b = v.isInteger() ? v.getIntValue() : 0;
    for (int a : allowed)
        if (b == a)
            return a;
    throw PdfValueError(std::string("A shading's ") + key + " is not one of the sizes allowed");
}

// The colours of a mesh's vertices (types 4 to 7, without a function) put
// into the target: every vertex's colour converted, its flag and
// coordinates copied bit for bit. A dry run reads every colour and writes
// nothing.
void convertMesh(QOH sh, long long type, std::size_t nc, const ShadingTarget& t,
                 const std::function<std::vector<double>(const std::vector<double>&)>& colour, bool dry)
{
    QOH d = sh.getDict();
    const int bcoord = bitsEntry(d, "/BitsPerCoordinate", {1, 2, 4, 8, 12, 16, 24, 32});
    const int bcomp = bitsEntry(d, "/BitsPerComponent", {1, 2, 4, 8, 12, 16});
    // Type 5 arranges its vertices in rows and has no flags; with a width of 0 the flag steps
    // below fall away.
    const int bflag = type == 5 ? 0 : bitsEntry(d, "/BitsPerFlag", {2, 4, 8});
    std::vector<double> decode;
    QOH dec = d.getKey("/Decode");
    if (dec.isArray())
        for (auto& v : dec.aitems())
            if (v.isNumber())
                decode.push_back(v.getNumericValue());
    // Two pairs for x and y and one for each component: 10 numbers for an RGB mesh, 6 for one of a
    // single component. The indexing in vertexColour depends on it.
    if (decode.size() != 4 + 2 * nc)
        throw PdfValueError("A shading's /Decode does not fit its colour space");
    std::shared_ptr<Buffer> buf;
    try {
        buf = sh.getStreamData(qpdf_dl_specialized);
    } catch (const std::exception& e) {
        throw PdfValueError(std::string("A shading's data cannot be decoded: ") + e.what());
    }
    // A limit of 64 MiB on the decoded data, checked before it is copied for reading.
    if (buf->getSize() > (64u << 20))
        throw PdfValueError("A shading's data is too long");
    Bits in(std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize())), out;
    const double top = std::ldexp(1.0, bcomp) - 1;
    auto vertexColour = [&] {
        std::vector<double> c(nc);
        // The raw value goes from 0 to top onto the component's range in /Decode: with 8 bits and
        // a range of 0 to 1, 51 becomes 51 / 255 = 0.2.
        for (std::size_t i = 0; i < nc; ++i)
            c[i] = decode[4 + 2 * i] + in.read(bcomp) / top * (decode[5 + 2 * i] - decode[4 + 2 * i]);
        // Written with the same number of bits as the source but over a range of 0 to 1, which the
        // new /Decode states. The number of values may change, from 3 to 4 when RGB goes to CMYK.
        for (double v : colour(c))
            out.write(static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * top)), bcomp);
    };
    const std::size_t colourBits = nc * static_cast<std::size_t>(bcomp);
    for (;;) {
        if (type == 4 || type == 5) {
            // Stops before a vertex that is not complete, so padding or cut off data at the end is
            // dropped rather than read past.
            if (in.left() < static_cast<std::size_t>(bflag + 2 * bcoord) + colourBits)
                break;
            if (bflag)
                out.write(in.read(bflag), bflag);
            out.write(in.read(bcoord), bcoord);
            out.write(in.read(bcoord), bcoord);
            vertexColour();
            if (type == 4) {
                // Vertices of type 4 start on whole bytes. Both sides are aligned separately
                // because the new colours may take a different number of bits.
                in.align();
                out.align();
            }
            continue;
        }
        // types 6 and 7: a patch, or one that goes on from the one before
        if (in.left() < static_cast<std::size_t>(bflag))
            break;
        const std::size_t before = in.left();
        const std::uint32_t flag = in.read(bflag);
        // A flag other than 0 takes an edge over from the patch before, which saves 4 points and 2
        // colours. For type 6 that leaves 8 points, 16 coordinates, and 2 colours.
        const std::size_t points = (type == 6 ? 12 : 16) - (flag ? 4 : 0), colours = flag ? 2 : 4;
        if (before - static_cast<std::size_t>(bflag) <
            points * 2 * static_cast<std::size_t>(bcoord) + colours * colourBits)
            break;
        out.write(flag, bflag);
        for (std::size_t i = 0; i < points * 2; ++i)
            out.write(in.read(bcoord), bcoord);
        for (std::size_t i = 0; i < colours; ++i)
            vertexColour();
        in.align();
        out.align();
    }
    // By now the conversion has seen each colour, which is what a dry run is for. Errors are
    // thrown above this point as well, so a mesh that fails is still unchanged.
    if (dry)
        return;
    std::vector<QOH> newDecode;
    // The coordinates were copied bit for bit, so their ranges must stay the same; only the
    // component ranges are new.
    for (std::size_t i = 0; i < 4; ++i)
        newDecode.push_back(dec.getArrayItem(static_cast<int>(i)));
    for (std::size_t i = 0; i < t.n; ++i) {
        newDecode.push_back(QOH::newInteger(0));
        newDecode.push_back(QOH::newInteger(1));
    }
    sh.replaceStreamData(out.data(), QOH::newNull(), QOH::newNull());
    d.replaceKey("/Decode", QOH::newArray(newDecode));
}

// The samples of a type 0 function with m inputs over domain, per points
// on each, of n outputs (8 bits each, the first input varying fastest).
QOH sampledFunction(QPDF& pdf, std::string data, std::size_t m, std::size_t per, const std::vector<double>& domain,
                    std::size_t n)
{
    QOH f = QOH::newStream(&pdf, std::move(data));
    QOH d = f.getDict();
    d.replaceKey("/FunctionType", QOH::newInteger(0));
    std::vector<QOH> dom, size, range;
    // The domain holds a low and a high value for each input, in that order, and data must hold
    // per to the power m samples of n bytes.
    for (std::size_t a = 0; a < m; ++a) {
        dom.push_back(QOH::newReal(domain[2 * a], 6));
        dom.push_back(QOH::newReal(domain[2 * a + 1], 6));
        size.push_back(QOH::newInteger(static_cast<long long>(per)));
    }
    for (std::size_t j = 0; j < n; ++j) {
        range.push_back(QOH::newInteger(0));
        range.push_back(QOH::newInteger(1));
    }
    d.replaceKey("/Domain", QOH::newArray(dom));
    d.replaceKey("/Size", QOH::newArray(size));
    d.replaceKey("/Range", QOH::newArray(range));
    d.replaceKey("/BitsPerSample", QOH::newInteger(8));
    d.replaceKey("/Binary", QOH::newBool(true));
    return f;
}

// A shading's function sampled again in the target: its colours at a grid
// of points over its domain (256 for one input, 64 by 64 for two),
// converted, as a sampled function; nothing for a dry run, which only reads
// every colour.
std::optional<QOH> resampled(QPDF& pdf, const pdffn::Function& fn, const std::vector<double>& domain,
                             const ShadingTarget& t,
                             const std::function<std::vector<double>(const std::vector<double>&)>& colour, bool dry)
{
    const std::size_t m = fn.inputs();
    // Expects one or two inputs, which convertShading makes sure of. Two inputs take 64 x 64 =
    // 4096 points against 256 for one.
    const std::size_t per = m == 1 ? 256 : 64;
    std::string data;
    std::vector<double> x(m);
    const std::size_t count = m == 1 ? per : per * per;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t a = 0; a < m; ++a) {
            // The first input runs fastest, as sampled functions store it: with two inputs, point
            // 70 is column 70 % 64 = 6 of row 70 / 64 = 1.
            const std::size_t step = a == 0 ? i % per : i / per;
            // Dividing by per - 1 puts the first and last points on the ends of the domain, so the
            // end colours of a gradient are converted exactly where they lie.
            x[a] = domain[2 * a] + (domain[2 * a + 1] - domain[2 * a]) * static_cast<double>(step) / (per - 1);
        }
        for (double v : colour(fn(x)))
            data.push_back(static_cast<char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
    }
    // The colours have passed through the target's conversion by now, so what it records is
    // complete although no function is made.
    if (dry)
        return std::nullopt;
    return sampledFunction(pdf, std::move(data), m, per, domain, t.n);
}

// Converts a shading in place for the target, or with dry set only reads
// all its colours through the target's conversion. One whose colours
// cannot be read (its function, its mesh) is left as it was and the reason
// returned.
std::optional<std::string> convertShading(QPDF& pdf, QOH sh, QOH resources, const ShadingTarget& t, bool dry = false)
{
    QOH d = sh.isStream() ? sh.getDict() : sh;
    // Nothing is returned both for a shading that was converted and for one that stays; a string
    // means failure and asks the caller for a fallback.
    const SpaceKind k = classify(d.getKey("/ColorSpace"), resources);
    // (a CMYK print keeps the inks of separations)
    if (k.family == SpaceKind::Other || k.family == t.keeps ||
        (k.family == SpaceKind::Ink && t.keeps == SpaceKind::CMYK))
        return std::nullopt;
    // The number of values a colour has in the source space, which is one for an indexed colour,
    // its index, and three for RGB and Lab.
    const std::size_t nc = k.family == SpaceKind::Ink                                      ? k.inks
                           : k.family == SpaceKind::Gray || k.family == SpaceKind::Indexed ? 1
                           : k.family == SpaceKind::CMYK                                   ? 4
                                                                                           : 3;
    // A colour that cannot be brought to a device family becomes zeros, so the samples still have
    // the n values for each point that the new function or mesh expects.
    auto colour = [&](const std::vector<double>& c) {
        const auto dc = deviceColour(k, c);
        return dc ? t.convert(*dc) : std::vector<double>(t.n, 0.0);
    };
    QOH typeObj = d.getKey("/ShadingType");
    const long long type = typeObj.isInteger() ? typeObj.getIntValue() : 0;
    try {
        if (type < 1 || type > 7)
            throw PdfValueError("A shading's /ShadingType is not 1 to 7");
        QOH fnEntry = d.getKey("/Function");
        std::optional<QOH> newFunction;
        if (!fnEntry.isNull()) {
            const auto fn = pdffn::readEntry(fnEntry);
            // A function-based shading (type 1) runs over x and y and needs two inputs; the others
            // have one parameter. Extra outputs are let through, too few are not.
            if (fn->inputs() != (type == 1 ? 2u : 1u) || fn->outputs() < nc)
                throw PdfValueError("A shading's function does not fit its type and colour space");
            std::vector<double> domain = fn->domain();
            if (type <= 3) {
                std::vector<double> own;
                QOH dom = d.getKey("/Domain");
                if (dom.isArray())
                    for (auto& v : dom.aitems())
                        if (v.isNumber())
                            own.push_back(v.getNumericValue());
                // The shading's own domain replaces the function's when it has as many numbers, so
                // that the samples are spread over the part in use. For types 4 to 7 the parameter
                // comes from the mesh, and the function's domain is kept.
                if (own.size() == domain.size())
                    domain = own;
            }
            for (double v : domain)
                if (!std::isfinite(v))
                    throw PdfValueError("A shading's domain holds a number out of range");
            // A mesh with a function stores a parameter at its vertices, not a colour. Its data
            // can stay as it is, and converting the function is enough.
            newFunction = resampled(pdf, *fn, domain, t, colour, dry);
        } else if (type <= 3) {
            throw PdfValueError("A shading of type 1, 2 or 3 has no function");
        } else {
            if (!sh.isStream())
                throw PdfValueError("A mesh shading is not a stream");
            convertMesh(sh, type, nc, t, colour, dry);
        }
        QOH bg = d.getKey("/Background");
        std::vector<double> c;
        if (bg.isArray())
            for (auto& v : bg.aitems())
                if (v.isNumber())
                    c.push_back(v.getNumericValue());
        // Read in the source space, so it has to be done before /ColorSpace is replaced. A
        // background with the wrong number of components counts as none.
        const auto background = c.size() == nc ? std::optional(colour(c)) : std::nullopt;
        if (dry)
            return std::nullopt;
        // The new function is held back until the background has been converted too, so that a
        // failure while reading the function leaves the dictionary as it was.
        if (newFunction)
            d.replaceKey("/Function", *newFunction);
        if (background)
            d.replaceKey("/Background", numArray(*background));
        else if (bg.isArray())
            d.removeKey("/Background");
        d.replaceKey("/ColorSpace", t.space);
    } catch (const PdfValueError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// A shading whose colours cannot be read, in one flat colour of the
// target: its function (of one input, two for type 1) gives its background
// converted, or middle grey; a mesh without a function, whose vertices
// could not be read, is left empty and paints nothing. Returns which of the
// two it did.
std::string flatColour(QPDF& pdf, QOH sh, QOH resources, const ShadingTarget& t)
{
    std::string done = "painted in one flat colour";
    QOH d = sh.isStream() ? sh.getDict() : sh;
    const SpaceKind k = classify(d.getKey("/ColorSpace"), resources);
    const auto bg = colourOf(d.getKey("/Background"));
    // The background is the one colour of the shading that can be had without its function or
    // mesh. Without it, grey 0.5 goes through the target, which for CMYK is half black.
    const auto dc = bg.empty() ? std::nullopt : deviceColour(k, bg);
    std::vector<double> c = t.convert(dc ? *dc : DeviceColour{SpaceKind::Gray, {0.5}});
    // The writers below count on n values for each colour.
    c.resize(t.n, 0.0);
    if (d.hasKey("/Background"))
        d.replaceKey("/Background", numArray(c));
    QOH typeObj = d.getKey("/ShadingType");
    const long long type = typeObj.isInteger() ? typeObj.getIntValue() : 0;
    if (type == 1) {
        std::string samples;
        // The smallest grid for two inputs, 2 by 2, with the same colour at its four corners,
        // gives that colour wherever it is evaluated.
        for (int corner = 0; corner < 4; ++corner)
            for (double v : c)
                samples.push_back(static_cast<char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
        d.replaceKey("/Function", sampledFunction(pdf, samples, 2, 2, {0, 1, 0, 1}, t.n));
    } else if ((type >= 2 && type <= 3) || (type >= 4 && type <= 7 && d.hasKey("/Function"))) {
        // With /C0 and /C1 equal the result does not depend on the parameter, so gradients and
        // meshes with a function come out in one colour while their geometry stays.
        QOH fn = QOH::parse("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
        fn.replaceKey("/C0", numArray(c));
        fn.replaceKey("/C1", numArray(c));
        d.replaceKey("/Function", fn);
    } else if (type >= 4 && type <= 7 && sh.isStream()) {
        // The mesh had no readable layout, so a plain one is set up to go with the empty data:
        // four coordinate numbers, zeros where they are missing, and 0 to 1 for each component of
        // the target.
        std::vector<double> decode = colourOf(d.getKey("/Decode"));
        decode.resize(4, 0.0);
        for (std::size_t i = 0; i < t.n; ++i)
            decode.insert(decode.end(), {0.0, 1.0});
        d.replaceKey("/Decode", numArray(decode, 6));
        d.replaceKey("/BitsPerCoordinate", QOH::newInteger(8));
        d.replaceKey("/BitsPerComponent", QOH::newInteger(8));
        if (type != 5)
            d.replaceKey("/BitsPerFlag", QOH::newInteger(8));
        sh.replaceStreamData(std::string(), QOH::newNull(), QOH::newNull());
        done = "left empty";
    }
    d.replaceKey("/ColorSpace", t.space);
    return done;
}

// ----------------------------------------------------------------- CMYK

std::string cmykOp(const std::array<double, 4>& c, bool stroke)
{
    return simplefloat(c[0]) + " " + simplefloat(c[1]) + " " + simplefloat(c[2]) + " " + simplefloat(c[3]) +
           (stroke ? " K" : " k");
}

// Grey as black ink alone, so that the print holds CMYK colours only.
std::string greyAsK(double g, bool stroke)
{
    // Paper white, 1, needs no ink; grey 0.25 becomes 0.75 black. Clamping keeps a value out of
    // range from asking for negative ink or more than full.
    return "0 0 0 " + fixed(1 - std::clamp(g, 0.0, 1.0)) + (stroke ? " K" : " k");
}

// Gives a whole operator with its operands. Colours close to grey are printed with black alone, so
// that text in near black does not depend on four plates meeting.
std::string cmykFromRgb(double r, double g, double b, bool stroke, double maxsat)
{
    // The distance of green and blue from red, squared: (0.5, 0.6, 0.6) gives 0.01 + 0.01 = 0.02
    // and becomes black 0.5, taken from red; pure red gives 2 and is separated.
    if ((r - g) * (r - g) + (r - b) * (r - b) < 0.05)
        return greyAsK(r, stroke);
    return cmykOp(pdfimg::rgbToCmyk(r, g, b, maxsat), stroke);
}

// Turns grey, RGB, indexed and Lab colours into device CMYK and leaves inks and existing CMYK in
// content alone. The page walk comes first, then the document's transparency, annotations and
// output intent. The lambdas refer to locals here, so they must not outlive the call.
void fixpdfcmyk(QPDF& pdf, const ColourSettings& s)
{
    PageWork work;
    work.handlerFor = [&](QOH, QOH resources) {
        auto tracker = std::make_shared<SpaceTracker>();
        tracker->resources = resources;
        return [tracker, maxsat = s.maxsat](const Operation& op) -> std::optional<std::string> {
            if (op.op == "k" || op.op == "K") {
                // The operator passes unchanged, but the tracker has to know of it: a later "sc"
                // then sets a CMYK colour.
                tracker->see(op);
                return std::nullopt;
            }
            const auto colour = tracker->colourOf(op);
            // Matters for "sc" and its kin in a CMYK colour: in a device or other CMYK space the
            // numbers may stay, whereas an index into a CMYK table must be written out as its four
            // inks.
            const bool keptSpace = tracker->spaceFor(op).device || tracker->spaceFor(op).family == SpaceKind::CMYK;
            // Separations and DeviceN keep their inks.
            const bool inks = (op.op == "sc" || op.op == "scn" || op.op == "SC" || op.op == "SCN") &&
                              tracker->spaceFor(op).family == SpaceKind::Ink;
            const auto selected = tracker->selected(op);
            tracker->see(op);
            const bool stroke = isStroking(op.op);
            if (inks)
                return std::nullopt;
            if (selected) {
                // Every space whose colours convert becomes device CMYK.
                const auto f = selected->family;
                // The selected space is replaced as well, so that no RGB or grey space stays in
                // force even if no colour follows. Device CMYK starts at black, as device grey and
                // RGB do.
                if (f == SpaceKind::Gray || f == SpaceKind::RGB || f == SpaceKind::Indexed || f == SpaceKind::Lab)
                    return std::string("/DeviceCMYK ") + op.op;
                return std::nullopt;
            }
            if (!colour)
                return std::nullopt;
            if (colour->family == SpaceKind::RGB)
                return cmykFromRgb(colour->v[0], colour->v[1], colour->v[2], stroke, maxsat);
            if (colour->family == SpaceKind::Gray)
                return greyAsK(colour->v[0], stroke);
            // CMYK: "k" and colours of a CMYK space that stays pass; those of
            // an indexed space over CMYK are written out.
            if (op.op == "k" || op.op == "K" || keptSpace)
                return std::nullopt;
            return cmykOp({colour->v[0], colour->v[1], colour->v[2], colour->v[3]}, stroke);
        };
    };
    // Tells images apart by their decoded channels: three for RGB, one for grey, otherwise four. A
    // replacement is built only where something changes.
    work.image = [&](PdfImage& img) -> std::optional<QOH> {
        // Separations and DeviceN keep their inks; every other image ends in
        // device CMYK (an indexed one over DeviceCMYK stays indexed).
        if (img.inks)
            return std::nullopt;
        const int channels = img.img->channels;
        if (channels == 3) {
            // An image that rgb_black finds to hold black only goes to the black channel; the
            // others are separated with the same saturation limit as the content.
            if (img.rgb_black())
                img.grey_to_k();
            else
                img.rgb_cmyk(s.maxsat);
        } else if (channels == 1) {
            img.grey_to_k();
        } else if (s.maxsat > 1.0) {
            img.cmyk_maxsat(s.maxsat);
        } else if (img.cs == "/DeviceCMYK" || img.cs == "/CMYK" ||
                   (img.cs == "/Indexed" && img.colorspace.isName() && img.colorspace.getName() == "/DeviceCMYK")) {
            return std::nullopt;
        } else if (img.cs != "/Indexed") {
            // ICC-based or calibrated CMYK: the same numbers as device CMYK.
            return img.retagged(QOH::newName("/DeviceCMYK"));
        } else {
            // An indexed image over a CMYK space that is not the device one: its decoded colours
            // are written out, now as device CMYK.
            img.colorspace = QOH::newName("/DeviceCMYK");
        }
        return img.asXobj(pdf);
    };
    // Uses the same near-grey test and the same separation as cmykFromRgb, so a gradient meets a
    // flat area of the same RGB colour without a step in its inks.
    ShadingTarget shadings{QOH::newName("/DeviceCMYK"), 4, SpaceKind::CMYK, [&](const DeviceColour& c) {
                               if (c.family == SpaceKind::CMYK)
                                   return c.v;
                               const double r = c.v[0], g = c.family == SpaceKind::RGB ? c.v[1] : r,
                                            b = c.family == SpaceKind::RGB ? c.v[2] : r;
                               if ((r - g) * (r - g) + (r - b) * (r - b) < 0.05)
                                   return std::vector<double>{0, 0, 0, 1 - std::clamp(r, 0.0, 1.0)};
                               const auto k = pdfimg::rgbToCmyk(r, g, b, s.maxsat);
                               return std::vector<double>(k.begin(), k.end());
                           }};
    work.shading = [&](QOH sh, QOH res, const std::string& where) {
        // convertShading hands back a reason only when it failed; flatColour then still moves the
        // shading to device CMYK, so the fallback leaves no other colour space in it.
        if (auto why = convertShading(pdf, sh, res, shadings)) {
            const std::string done = flatColour(pdf, sh, res, shadings);
            QS_LOG(logging::getLogger("quireset.pdf"), logging::WARNING)
                << "The shading on " << where << " cannot be read and is " << done << ": " << *why;
        }
    };
    convertPages(pdf, work);
    transparency::dropMereTransparency(pdf);
    transparency::blendIn(pdf, "/DeviceCMYK");
    // Annotation colours carry no space; their number of components tells it. Three are separated,
    // one becomes black, and four are CMYK already and stay.
    convertAnnotations(pdf, [&](std::vector<double> c) -> std::optional<std::vector<double>> {
        if (c.size() == 3) {
            auto k = pdfimg::rgbToCmyk(c[0], c[1], c[2], s.maxsat);
            return std::vector<double>(k.begin(), k.end());
        }
        if (c.size() == 1)
            return std::vector<double>{0, 0, 0, 1 - c[0]};
        return std::nullopt;
    });
    pushICC(pdf, colourProfileFor("CMYK").path, 4, s.copy);
}

// ----------------------------------------------------------------- RGB

std::string freeName(QOH dict, const std::string& prefix)
{
    // The first number not taken, without the slash: with /CS0 and /CS1 in the dictionary it
    // returns CS2. Callers put the slash in front themselves.
    for (int i = 0;; ++i)
        if (!dict.hasKey("/" + prefix + std::to_string(i)))
            return prefix + std::to_string(i);
}

// A CMYK image to RGB, through the installed profiles when there are both.
void cmykImageToRgb(PdfImage& img)
{
    const std::string from = colourProfileFor("CMYK").path, to = colourProfileFor("Digital").path;
    // Without both profiles, or for pixels that do not have four channels, the plain conversion by
    // formula is used.
    if (from.empty() || to.empty() || !img.img || img.img->channels != 4) {
        img.cmyk_rgb();
        return;
    }
    cmsHPROFILE in = cmsOpenProfileFromFile(from.c_str(), "r"), out = cmsOpenProfileFromFile(to.c_str(), "r");
    // lcms hands out null for a profile it cannot open, so a transform is made only from two good
    // ones. The failure path closes whichever was opened and falls back to the plain conversion.
    cmsHTRANSFORM t =
        in && out ? cmsCreateTransform(in, TYPE_CMYK_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0) : nullptr;
    if (!t) {
        if (in)
            cmsCloseProfile(in);
        if (out)
            cmsCloseProfile(out);
        img.cmyk_rgb();
        return;
    }
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    // Four floats a pixel go in and three come out; the transform counts pixels, not values.
    std::vector<float> cmyk(img.img->v.size()), rgb(n * 3);
    // Floating-point CMYK is in percent.
    for (std::size_t i = 0; i < cmyk.size(); ++i)
        cmyk[i] = img.img->v[i] * 100.0f;
    cmsDoTransform(t, cmyk.data(), rgb.data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    for (auto& v : rgb)
        v = std::clamp(v, 0.0f, 1.0f);
    // Pixels and both descriptions of the colour space change together, since asXobj would
    // otherwise write three channels under a CMYK name.
    img.img = pdfimg::Pixels{img.width, img.height, "RGB", 3, std::move(rgb)};
    img.colorspace = QOH::newName("/DeviceRGB");
    img.cs = "/DeviceRGB";
}

// Gives device RGB and grey colours the ICC-based space of the output intent's profile and turns
// CMYK images to RGB. The intent is dealt with first because the colour space is made from the
// bytes pushICC returns; without an intent no page is converted.
void fixpdfrgb(QPDF& pdf, const ColourSettings& s)
{
    auto profile = pushICC(pdf, colourProfileFor("Digital").path, 3, s.copy);
    if (!profile)
        return;
    QOH icc = QOH::newStream(&pdf, *profile);
    icc.getDict().replaceKey("/N", QOH::newInteger(3));
    icc.getDict().replaceKey("/Alternate", QOH::newName("/DeviceRGB"));
    icc.getDict().replaceKey("/Binary", QOH::newBool(true));
    PageWork work;
    // One object for the whole document, so that iccName can recognise the space by its object
    // number in resources that are shared or met again.
    QOH iccSpace = pdf.makeIndirectObject(QOH::newArray({QOH::newName("/ICCBased"), icc}));
    // The name of the ICC space in a resource dictionary, added when missing.
    auto iccName = [&](QOH res) {
        QOH spaces = res.getKey("/ColorSpace");
        if (!spaces.isDictionary()) {
            spaces = QOH::newDictionary();
            res.replaceKey("/ColorSpace", spaces);
        }
        // Looking for an entry already there keeps the shared dictionaries from gathering a new
        // name with each stream that uses them.
        for (const auto& key : spaces.getKeys())
            if (spaces.getKey(key).isIndirect() && spaces.getKey(key).getObjGen() == iccSpace.getObjGen())
                return key.substr(1);
        const std::string name = freeName(spaces, "CS");
        spaces.replaceKey("/" + name, iccSpace);
        return name;
    };
    work.handlerFor = [&](QOH page, QOH res) {
        // A stream without resources of its own looks its names up in the page's, so the name has
        // to be added there.
        if (!res.isDictionary())
            res = page.getKey("/Resources");
        QOH spaces = res.getKey("/ColorSpace");
        if (!spaces.isDictionary()) {
            spaces = QOH::newDictionary();
            res.replaceKey("/ColorSpace", spaces);
        }
        const std::string name = iccName(res);
        return [name](const Operation& op) -> std::optional<std::string> {
            const bool stroke = isStroking(op.op);
            std::vector<double> c;
            if (op.op == "rg" || op.op == "RG")
                c = lastN(op.numbers(), 3);
            else if (op.op == "g" || op.op == "G")
                c = std::vector<double>(3, lastN(op.numbers(), 1)[0]);
            else
                return std::nullopt;
            // Selects the space along with the colour each time, since "rg" would have set both
            // and the space in force before may be another.
            return "/" + name + (stroke ? " CS " : " cs ") + simplefloat(c[0]) + " " + simplefloat(c[1]) + " " +
                   simplefloat(c[2]) + (stroke ? " SCN" : " scn");
        };
    };
    work.image = [&](PdfImage& img) -> std::optional<QOH> {
        // RGB and grey images are not recoded here; those named as device RGB get the ICC space in
        // after.
        if (img.inks || img.img->channels != 4)
            return std::nullopt;
        cmykImageToRgb(img);
        return img.asXobj(pdf);
    };
    // Runs when the page's drawings are done, so images turned from CMYK are already in place
    // under their names and get the space too. Retagging is done once, as the entry is no longer a
    // name afterwards.
    work.after = [&](QOH page) {
        QOH res = page.getKey("/Resources");
        QOH xobjs = res.isDictionary() ? res.getKey("/XObject") : QOH::newNull();
        if (!xobjs.isDictionary())
            return;
        QOH space = res.getKey("/ColorSpace").getKey("/" + iccName(res));
        for (const auto& key : xobjs.getKeys()) {
            QOH x = xobjs.getKey(key);
            if (x.isStream() && x.getDict().getKey("/ColorSpace").isName() &&
                x.getDict().getKey("/ColorSpace").getName() == "/DeviceRGB")
                x.getDict().replaceKey("/ColorSpace", space);
        }
    };
    convertPages(pdf, work);
}

// ----------------------------------------------------------- spot and grey

std::string hexByte(double v)
{
    // Cuts off rather than rounds: 0.5 x 255 = 127.5 gives 7F, and 1 gives FF.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(std::clamp(v, 0.0, 1.0) * 255));
    return buf;
}

// Serves both the spot and the grey target. With a hue, a reading pass finds the strongest colour
// near it, which becomes the full spot ink; a writing pass then expresses that hue in black and
// spot tints and the rest in grey. Without a hue, or when none of its colours turns up, everything
// that converts goes to grey.
void fixpdfspot(QPDF& pdf, bool hashue, double hue, double hrange, const ColourSettings& s)
{
    // Reading pass: how saturated and how bright the colours of that hue get.
    std::array<double, 2> sats{1.0, 0.0}, values{1.0, 0.0};
    // The ranges start inside out, from 1 down to 0, so the first colour sets both ends. If none
    // is found, the upper ends stay 0, which is the sign tested for spot below.
    auto widen = [&](double S, double V) {
        sats = {std::min(sats[0], S), std::max(sats[1], S)};
        values = {std::min(values[0], V), std::max(values[1], V)};
    };
    if (hashue) {
        // Every colour the writing pass meets: the pages' content and the
        // forms, patterns, glyphs and appearances they draw, their images
        // (inline ones too) and their shadings (their functions' samples,
        // their meshes' vertices), read as the writing pass converts them.
        PageWork reading;
        reading.readOnly = true;
        reading.handlerFor = [&](QOH page, QOH resources) {
            auto tracker = std::make_shared<SpaceTracker>();
            tracker->resources = resources.isDictionary() ? resources : page.getKey("/Resources");
            return [&, tracker](const Operation& op) -> std::optional<std::string> {
                const auto colour = tracker->colourOf(op);
                tracker->see(op);
                if (colour && colour->family == SpaceKind::RGB) {
                    const auto h = pdfimg::hsv(colour->v[0], colour->v[1], colour->v[2]);
                    if (std::abs(h[0] - hue) <= hrange && pdfimg::hasHue(h))
                        widen(h[1], h[2]);
                }
                return std::nullopt;
            };
        };
        // Nothing is replaced on this pass; the image is decoded for the saturation and value that
        // analyse reports for the hue.
        reading.image = [&](PdfImage& img) -> std::optional<QOH> {
            if (auto a = img.analyse(hue, hrange))
                widen((*a)[0], (*a)[1]);
            return std::nullopt;
        };
        // A target that exists for its side effect: convert notes the colour and returns a dummy
        // value. With Other as the family to keep, no readable shading is skipped.
        const ShadingTarget shadingColours{QOH::newNull(), 1, SpaceKind::Other, [&](const DeviceColour& c) {
                                               if (c.family == SpaceKind::RGB) {
                                                   const auto h = pdfimg::hsv(c.v[0], c.v[1], c.v[2]);
                                                   if (std::abs(h[0] - hue) <= hrange && pdfimg::hasHue(h))
                                                       widen(h[1], h[2]);
                                               }
                                               return std::vector<double>{0.0};
                                           }};
        reading.shading = [&](QOH sh, QOH res, const std::string&) {
            convertShading(pdf, sh, res, shadingColours, true);
        };
        convertPages(pdf, reading);
    }
    // Highest saturation and highest value may come from two different colours, so that neither a
    // tint nor the black part computed from them needs to go beyond 1.
    const std::array<double, 3> ref{hue, sats[1], values[1]};
    // Also guards the divisions by the reference saturation further down.
    const bool spot = hashue && sats[1] > 0 && values[1] > 0;
    QOH separation, devicen;
    if (spot) {
        // The reference colour back to RGB, then to CMYK.
        const double h6 = ref[0] * 6, S = ref[1], V = ref[2];
        // The hue circle in six sectors, with hue 1 falling back to sector 0. Hue 0.5 with S and V
        // 1 gives h6 = 3, sector 3, p = 0 and q = 1, hence (0, 1, 1).
        const int i = static_cast<int>(std::floor(h6)) % 6;
        const double f = h6 - std::floor(h6), p = V * (1 - S), q = V * (1 - S * f), t = V * (1 - S * (1 - f));
        const double rgb[6][3] = {{V, t, p}, {q, V, p}, {p, V, t}, {p, q, V}, {t, p, V}, {V, p, q}};
        const auto cmyk = pdfimg::rgbToCmyk(rgb[i][0], rgb[i][1], rgb[i][2]);
        // Naming the ink by its reference colour gives the same name for the same colour: 0.5, 1,
        // 1 becomes /hsv7FFFFF.
        const std::string name = "/hsv" + hexByte(ref[0]) + hexByte(ref[1]) + hexByte(ref[2]);
        // Tint 0 leaves the paper bare and tint 1 gives the reference colour's CMYK, with straight
        // lines between.
        QOH fn = QOH::parse("<< /FunctionType 2 /C0 [0 0 0 0] /Domain [0 1] /N 1.0 /Range [0 1 0 1 0 1 0 1] >>");
        fn.replaceKey("/C1", numArray({cmyk[0], cmyk[1], cmyk[2], cmyk[3]}, 6));
        separation = pdf.makeIndirectObject(
            QOH::newArray({QOH::newName("/Separation"), QOH::newName(name), QOH::newName("/DeviceCMYK"), fn}));
        // Takes black b and spot s with s on top, and first works out the black: b + (1 - b) x s x
        // K. For b 0.5, s 1 and K 0.2 that is 0.5 + 0.1 = 0.6, so it cannot pass 1. It ends with s
        // on top again for the loop.
        std::string prog = "{ exch dup 1.0 cvr exch sub 2 index " + fixed(cmyk[3], 6) + " mul mul add 2 1 roll\n";
        for (int c = 0; c < 3; ++c)
            prog += "dup " + fixed(cmyk[c], 6) + " mul 3 1 roll\n";
        prog += "pop }";
        QOH calc = QOH::newStream(&pdf, prog);
        calc.getDict().replaceKey("/FunctionType", QOH::newInteger(4));
        calc.getDict().replaceKey("/Domain", QOH::parse("[0 1 0 1]"));
        calc.getDict().replaceKey("/Range", QOH::parse("[0 1 0 1 0 1 0 1]"));
        QOH attrs = QOH::newDictionary();
        attrs.replaceKey("/Subtype", QOH::newName("/DeviceN"));
        QOH colorants = QOH::newDictionary();
        colorants.replaceKey(name, separation);
        attrs.replaceKey("/Colorants", colorants);
        devicen = pdf.makeIndirectObject(
            QOH::newArray({QOH::newName("/DeviceN"), QOH::newArray({QOH::newName("/Black"), QOH::newName(name)}),
                           QOH::newName("/DeviceCMYK"), calc, attrs}));
    }

    // Set while a page's drawings are converted and cleared by after, so it speaks of one page at
    // a time.
    bool usesColour = false;
    PageWork work;
    std::vector<QOH> colourResources; // of the streams that use the spot colour
    work.handlerFor = [&](QOH page, QOH resources) {
        auto tracker = std::make_shared<SpaceTracker>();
        tracker->resources = resources;
        QOH res = resources.isDictionary() ? resources : page.getKey("/Resources");
        return [&, tracker, res](const Operation& op) -> std::optional<std::string> {
            // Device grey is what this target wants and passes as it is; the tracker still has to
            // note the change of space.
            if (op.op == "g" || op.op == "G") {
                tracker->see(op);
                return std::nullopt;
            }
            const auto colour = tracker->colourOf(op);
            const bool keptSpace = tracker->spaceFor(op).family == SpaceKind::Gray;
            const auto selected = tracker->selected(op);
            tracker->see(op);
            const bool stroke = isStroking(op.op);
            if (spot && colour && colour->family == SpaceKind::RGB) {
                const auto& c = colour->v;
                const auto h = pdfimg::hsv(c[0], c[1], c[2]);
                if (std::abs(h[0] - ref[0]) <= hrange && pdfimg::hasHue(h)) {
                    usesColour = true;
                    // The text returned below names /CS1, which the dictionary this stream uses
                    // must define; after adds it once the page is done.
                    colourResources.push_back(res);
                    // First black, then spot. With a reference of S 0.8 and V 0.9, a colour of S
                    // 0.4 and V 0.6 gives black 0.9 - 0.6 = 0.3 and tint 0.4 / 0.8 = 0.5.
                    return std::string("/CS1 ") + (stroke ? "CS " : "cs ") +
                           fixed(std::clamp(ref[2] - h[2], 0.0, 1.0)) + " " +
                           fixed(std::clamp(h[1] / ref[1], 0.0, 1.0)) + (stroke ? " SCN" : " scn");
                }
            }
            if (selected) {
                // Every space whose colours convert becomes device grey.
                if (selected->family != SpaceKind::Other && !(selected->family == SpaceKind::Gray))
                    return std::string("/DeviceGray ") + op.op;
                return std::nullopt;
            }
            // Grey set in a grey space can stay, since that space was not replaced. A grey from an
            // indexed space has to be written out, as its operand is an index.
            if (!colour || (colour->family == SpaceKind::Gray && (op.op == "g" || op.op == "G" || keptSpace)))
                return std::nullopt;
            return fixed(greyOf(*colour)) + (stroke ? " G" : " g");
        };
    };
    QOH gray = QOH::newName("/DeviceGray");
    // A shading with a colour of the spot colour's hue goes to the DeviceN
    // space, each of its colours as "rg" goes (black and spot tints, or
    // black alone for the other colours); any other to grey. One whose
    // colours cannot be read goes to one flat grey, so that no RGB is left.
    const ShadingTarget greys{gray, 1, SpaceKind::Gray,
                              [](const DeviceColour& c) { return std::vector<double>{greyOf(c)}; }};
    bool shadingUsesColour = false;
    // Without a spot colour devicen holds no object, and this target is not used: the dry run is
    // skipped and shadingUsesColour stays false.
    const ShadingTarget duo{devicen, 2, SpaceKind::Gray, [&](const DeviceColour& c) {
                                if (c.family == SpaceKind::RGB) {
                                    const auto h = pdfimg::hsv(c.v[0], c.v[1], c.v[2]);
                                    if (std::abs(h[0] - ref[0]) <= hrange && pdfimg::hasHue(h)) {
                                        shadingUsesColour = true;
                                        return std::vector<double>{std::clamp(ref[2] - h[2], 0.0, 1.0),
                                                                   std::clamp(h[1] / ref[1], 0.0, 1.0)};
                                    }
                                }
                                // Black ink is the reverse of grey, so a colour of another hue
                                // with luminance 0.3 gets 0.7 black and no spot.
                                return std::vector<double>{1 - std::clamp(greyOf(c), 0.0, 1.0), 0.0};
                            }};
    work.shading = [&](QOH sh, QOH res, const std::string& where) {
        std::optional<std::string> why;
        shadingUsesColour = false;
        // A dry run through duo finds out whether the hue occurs before anything is changed,
        // because a shading is converted in place and has to end in a single colour space.
        if (spot)
            why = convertShading(pdf, sh, res, duo, true);
        // Skipped when the dry run has failed, so that its reason reaches the log instead of a
        // second attempt being made.
        if (!why)
            why = convertShading(pdf, sh, res, shadingUsesColour ? duo : greys);
        if (why) {
            const std::string done = flatColour(pdf, sh, res, greys);
            QS_LOG(logging::getLogger("quireset.pdf"), logging::WARNING)
                << "The shading on " << where << " cannot be read and is " << done << ": " << *why;
        }
    };
    work.image = [&](PdfImage& img) -> std::optional<QOH> {
        // duotone says whether the spot colour was used. The image is replaced in both cases, as
        // grey is written for it otherwise.
        if (img.duotone(spot, ref, hrange, devicen, gray))
            usesColour = true;
        return img.asXobj(pdf);
    };
    work.after = [&](QOH page) {
        if (!usesColour)
            return;
        usesColour = false;
        // The page's own resources get the names in addition to those of the streams that asked
        // for them, which covers streams that look names up in the page.
        colourResources.push_back(page.getKey("/Resources"));
        for (QOH res : colourResources) {
            if (!res.isDictionary())
                continue;
            QOH spaces = res.getKey("/ColorSpace");
            if (!spaces.isDictionary()) {
                spaces = QOH::newDictionary();
                res.replaceKey("/ColorSpace", spaces);
            }
            spaces.replaceKey("/CS0", separation);
            spaces.replaceKey("/CS1", devicen);
        }
        // Emptied for the next page, whose streams register their own dictionaries.
        colourResources.clear();
    };
    convertPages(pdf, work);
    // Black and the spot ink blend in CMYK, the space the spot ink falls
    // back to; grey alone in grey.
    transparency::dropMereTransparency(pdf);
    transparency::blendIn(pdf, spot ? "/DeviceCMYK" : "/DeviceGray");
    // Annotations become grey even with a spot colour, as their colour arrays can name no
    // separation. One component is grey already and stays.
    convertAnnotations(pdf, [&](std::vector<double> c) -> std::optional<std::vector<double>> {
        if (c.size() == 3)
            return std::vector<double>{pdfimg::luminance(c[0], c[1], c[2])};
        if (c.size() == 4)
            return std::vector<double>{
                pdfimg::luminance((1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3]))};
        return std::nullopt;
    });
}

} // namespace

// Takes the document over, changes it in place and hands it back. Highlights are fixed whatever
// the target; a name that is none of the four below gets no colour conversion.
PdfDoc fixpdffile(PdfDoc doc, const std::string& colour, const ColourSettings& settings)
{
    fixhighlights(*doc, settings.parlocs);
    if (colour == "cmyk") {
        fixpdfcmyk(*doc, settings);
    } else if (colour == "rgbx4") {
        fixpdfrgb(*doc, settings);
    } else if (colour == "spot") {
        // A spot colour without a hue, a pure grey for instance, passes false here, which makes
        // the result the same as that of the grey target.
        const auto h = pdfimg::hsv(settings.color[0], settings.color[1], settings.color[2]);
        fixpdfspot(*doc, pdfimg::hasHue(h), h[0], settings.range, settings);
    } else if (colour == "gray") {
        fixpdfspot(*doc, false, 0, 0, settings);
    }
    return doc;
}

} // namespace qs
