// The colour step: every page's content (and the forms it draws), its
// images, its annotations and the document's output intent converted for a
// colour target.
#include "layout/detail/contentrewrite.h"
#include "layout/detail/pdfimage.h"
#include "layout/pdf/fixcol.h"
#include "layout/pdf/highlights.h"
#include "services/files/fileio.h"
#include "typeset/snippets.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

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

std::string readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a colour target does with each page: its operator handler, its
// image recoding and what it adds to the page's resources afterwards.
struct PageWork {
    std::function<content::Handler(QOH page)> handlerFor;
    // A replacement for an image, or nothing to keep it.
    std::function<std::optional<QOH>(PdfImage&)> image;
    std::function<void(QOH page)> after;
};

// Walks the pages: rewrites each content stream and form once, and replaces
// each image (once per image object; every page gets the converted one).
void convertPages(QPDF& pdf, const PageWork& work)
{
    std::set<QPDFObjGen> doneStreams;
    std::map<QPDFObjGen, std::optional<QOH>> doneImages;
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QOH page = ph.getObjectHandle();
        const content::Handler handler = work.handlerFor(page);
        std::vector<QOH> streams;
        QOH contents = page.getKey("/Contents");
        if (contents.isStream())
            streams.push_back(contents);
        else if (contents.isArray())
            for (auto& c : contents.aitems())
                if (c.isStream())
                    streams.push_back(c);
        // The XObjects of the page and of the forms it draws.
        std::vector<QOH> resources{page.getKey("/Resources")};
        std::set<QPDFObjGen> seenRes;
        for (std::size_t r = 0; r < resources.size(); ++r) {
            QOH res = resources[r];
            if (!res.isDictionary())
                continue;
            QOH xobjs = res.getKey("/XObject");
            if (!xobjs.isDictionary())
                continue;
            for (const auto& key : xobjs.getKeys()) {
                QOH x = xobjs.getKey(key);
                if (!x.isStream())
                    continue;
                const std::string sub =
                    x.getDict().getKey("/Subtype").isName() ? x.getDict().getKey("/Subtype").getName() : "";
                if (sub == "/Form") {
                    if (x.isIndirect() && !seenRes.insert(x.getObjGen()).second)
                        continue;
                    streams.push_back(x);
                    resources.push_back(x.getDict().getKey("/Resources"));
                } else if (sub == "/Image" && work.image) {
                    const QPDFObjGen og = x.getObjGen();
                    auto it = doneImages.find(og);
                    if (it == doneImages.end()) {
                        PdfImage img(x);
                        std::optional<QOH> rep = img.usable() ? work.image(img) : std::nullopt;
                        it = doneImages.emplace(og, rep).first;
                    }
                    if (it->second)
                        xobjs.replaceKey(key, *it->second);
                }
            }
        }
        for (auto& s : streams) {
            if (s.isIndirect() && !doneStreams.insert(s.getObjGen()).second)
                continue;
            content::rewriteStream(s, handler);
        }
        if (work.after)
            work.after(page);
    }
}

// Replaces the first output intent's profile; returns its data, or nothing
// when the document has none.
std::optional<std::string> pushICC(QPDF& pdf, const std::string& profile, int n, bool copy)
{
    QOH root = pdf.getRoot();
    QOH intents = root.getKey("/OutputIntents");
    if (!intents.isArray() || intents.getArrayNItems() == 0)
        return std::nullopt;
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
        try {
            auto b = prof.getStreamData(qpdf_dl_generalized);
            data.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        } catch (const std::exception&) {
        }
    } else {
        prof = QOH::newStream(&pdf, std::string());
        first.replaceKey("/DestOutputProfile", prof);
    }
    std::error_code ec;
    if (!profile.empty() && fs::exists(profile, ec))
        data = readBytes(profile);
    prof.replaceStreamData(data, QOH::newNull(), QOH::newNull());
    prof.getDict().replaceKey("/Binary", QOH::newBool(true));
    if (n != 0)
        prof.getDict().replaceKey("/N", QOH::newInteger(n));
    return data;
}

QOH numArray(const std::vector<double>& v, int dp = 3)
{
    std::vector<QOH> items;
    for (double d : v)
        items.push_back(QOH::parse(simplefloat(d, dp)));
    return QOH::newArray(items);
}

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
                if (auto r = f(c))
                    a.replaceKey(key, numArray(*r));
            }
        }
    }
}

// The colour space names in force for filling and stroking, so that
// "sc"/"scn" in a device RGB or grey space are converted like "rg" and "g".
struct SpaceTracker {
    std::string fill = "/DeviceGray", stroke = "/DeviceGray";
    void see(const Operation& op)
    {
        if ((op.op == "cs" || op.op == "CS") && !op.operands.empty() && op.operands.back().isName())
            (op.op == "cs" ? fill : stroke) = op.operands.back().getName();
        else if (op.op == "rg")
            fill = "/DeviceRGB";
        else if (op.op == "RG")
            stroke = "/DeviceRGB";
        else if (op.op == "g")
            fill = "/DeviceGray";
        else if (op.op == "G")
            stroke = "/DeviceGray";
        else if (op.op == "k")
            fill = "/DeviceCMYK";
        else if (op.op == "K")
            stroke = "/DeviceCMYK";
    }
    // The device family of the space in force for op ("sc" ... "SCN").
    std::string spaceFor(const Operation& op) const { return (op.op == "sc" || op.op == "scn") ? fill : stroke; }
};

bool isStroking(const std::string& op)
{
    return !op.empty() && std::isupper(static_cast<unsigned char>(op[0]));
}

std::vector<double> lastN(const std::vector<double>& v, std::size_t n)
{
    if (v.size() < n)
        throw PdfValueError("A colour operator has too few operands");
    return std::vector<double>(v.end() - static_cast<std::ptrdiff_t>(n), v.end());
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
    return "0 0 0 " + fixed(1 - std::clamp(g, 0.0, 1.0)) + (stroke ? " K" : " k");
}

std::string cmykFromRgb(double r, double g, double b, bool stroke, double maxsat)
{
    if ((r - g) * (r - g) + (r - b) * (r - b) < 0.05)
        return greyAsK(r, stroke);
    return cmykOp(pdfimg::rgbToCmyk(r, g, b, maxsat), stroke);
}

void fixpdfcmyk(QPDF& pdf, const ColourSettings& s)
{
    PageWork work;
    work.handlerFor = [&](QOH) {
        auto tracker = std::make_shared<SpaceTracker>();
        return [tracker, maxsat = s.maxsat](const Operation& op) -> std::optional<std::string> {
            const std::string space = (op.op == "sc" || op.op == "scn" || op.op == "SC" || op.op == "SCN")
                                          ? tracker->spaceFor(op)
                                          : std::string();
            tracker->see(op);
            const bool stroke = isStroking(op.op);
            if (op.op == "rg" || op.op == "RG" || space == "/DeviceRGB") {
                const auto c = lastN(op.numbers(), 3);
                return cmykFromRgb(c[0], c[1], c[2], stroke, maxsat);
            }
            if (op.op == "g" || op.op == "G" || space == "/DeviceGray")
                return greyAsK(lastN(op.numbers(), 1)[0], stroke);
            if ((op.op == "cs" || op.op == "CS") && !op.operands.empty() && op.operands.back().isName()) {
                const std::string n = op.operands.back().getName();
                if (n == "/DeviceRGB" || n == "/DeviceGray")
                    return std::string("/DeviceCMYK ") + op.op;
            }
            return std::nullopt;
        };
    };
    work.image = [&](PdfImage& img) -> std::optional<QOH> {
        std::string lower = img.cs;
        for (auto& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("rgb") != std::string::npos) {
            if (img.rgb_black())
                img.grey_to_k();
            else
                img.rgb_cmyk(s.maxsat);
        } else if (img.cs == "/DeviceGray" || img.cs == "/CalGray") {
            img.grey_to_k();
        } else if (img.cs == "/DeviceCMYK") {
            if (s.maxsat > 1.0)
                img.cmyk_maxsat(s.maxsat);
            else
                return std::nullopt;
        } else {
            return std::nullopt; // ICC-based and other spaces keep their colours
        }
        return img.asXobj(pdf);
    };
    work.after = [](QOH page) {
        QOH group = page.getKey("/Group");
        if (group.isDictionary() && group.getKey("/CS").isName() && group.getKey("/CS").getName() == "/DeviceRGB")
            group.replaceKey("/CS", QOH::newName("/DeviceCMYK"));
    };
    convertPages(pdf, work);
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
    for (int i = 0;; ++i)
        if (!dict.hasKey("/" + prefix + std::to_string(i)))
            return prefix + std::to_string(i);
}

// A CMYK image to RGB, through the installed profiles when there are both.
void cmykImageToRgb(PdfImage& img)
{
    const std::string from = colourProfileFor("CMYK").path, to = colourProfileFor("Digital").path;
    if (from.empty() || to.empty() || !img.img || img.img->channels != 4) {
        img.cmyk_rgb();
        return;
    }
    cmsHPROFILE in = cmsOpenProfileFromFile(from.c_str(), "r"), out = cmsOpenProfileFromFile(to.c_str(), "r");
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
    img.img = pdfimg::Pixels{img.width, img.height, "RGB", 3, std::move(rgb)};
    img.colorspace = QOH::newName("/DeviceRGB");
    img.cs = "/DeviceRGB";
}

void fixpdfrgb(QPDF& pdf, const ColourSettings& s)
{
    auto profile = pushICC(pdf, colourProfileFor("Digital").path, 3, s.copy);
    if (!profile)
        return;
    QOH icc = QOH::newStream(&pdf, *profile);
    icc.getDict().replaceKey("/N", QOH::newInteger(3));
    icc.getDict().replaceKey("/Alternate", QOH::newName("/DeviceRGB"));
    icc.getDict().replaceKey("/Binary", QOH::newBool(true));
    std::map<QPDFObjGen, std::string> pageSpace; // the page's name of the ICC space
    PageWork work;
    work.handlerFor = [&](QOH page) {
        QOH res = page.getKey("/Resources");
        if (!res.isDictionary()) {
            res = QOH::newDictionary();
            page.replaceKey("/Resources", res);
        }
        QOH spaces = res.getKey("/ColorSpace");
        if (!spaces.isDictionary()) {
            spaces = QOH::newDictionary();
            res.replaceKey("/ColorSpace", spaces);
        }
        const std::string name = freeName(spaces, "CS");
        spaces.replaceKey("/" + name, pdf.makeIndirectObject(QOH::newArray({QOH::newName("/ICCBased"), icc})));
        pageSpace[page.getObjGen()] = name;
        return [name](const Operation& op) -> std::optional<std::string> {
            const bool stroke = isStroking(op.op);
            std::vector<double> c;
            if (op.op == "rg" || op.op == "RG")
                c = lastN(op.numbers(), 3);
            else if (op.op == "g" || op.op == "G")
                c = std::vector<double>(3, lastN(op.numbers(), 1)[0]);
            else
                return std::nullopt;
            return "/" + name + (stroke ? " CS " : " cs ") + simplefloat(c[0]) + " " + simplefloat(c[1]) + " " +
                   simplefloat(c[2]) + (stroke ? " SCN" : " scn");
        };
    };
    work.image = [&](PdfImage& img) -> std::optional<QOH> {
        if (img.cs != "/DeviceCMYK")
            return std::nullopt;
        cmykImageToRgb(img);
        return img.asXobj(pdf);
    };
    work.after = [&](QOH page) {
        QOH res = page.getKey("/Resources");
        QOH xobjs = res.isDictionary() ? res.getKey("/XObject") : QOH::newNull();
        if (!xobjs.isDictionary())
            return;
        QOH space = res.getKey("/ColorSpace").getKey("/" + pageSpace[page.getObjGen()]);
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
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(std::clamp(v, 0.0, 1.0) * 255));
    return buf;
}

// Grey of an operation's colour by luminance; nothing for a colour operator
// that is not RGB, grey or CMYK.
std::optional<double> greyOf(const Operation& op, const std::string& space)
{
    if (op.op == "rg" || op.op == "RG" || space == "/DeviceRGB") {
        const auto c = lastN(op.numbers(), 3);
        return pdfimg::luminance(c[0], c[1], c[2]);
    }
    if (op.op == "k" || op.op == "K" || space == "/DeviceCMYK") {
        const auto c = lastN(op.numbers(), 4);
        return pdfimg::luminance((1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3]));
    }
    return std::nullopt;
}

void fixpdfspot(QPDF& pdf, bool hashue, double hue, double hrange, const ColourSettings& s)
{
    // Reading pass: how saturated and how bright the colours of that hue get.
    std::array<double, 2> sats{1.0, 0.0}, values{1.0, 0.0};
    auto widen = [&](double S, double V) {
        sats = {std::min(sats[0], S), std::max(sats[1], S)};
        values = {std::min(values[0], V), std::max(values[1], V)};
    };
    if (hashue) {
        std::set<QPDFObjGen> seen;
        for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
            std::vector<QOH> streams;
            QOH contents = ph.getObjectHandle().getKey("/Contents");
            if (contents.isStream())
                streams.push_back(contents);
            else if (contents.isArray())
                for (auto& c : contents.aitems())
                    streams.push_back(c);
            for (auto& [key, x] : ph.getFormXObjects())
                streams.push_back(x);
            for (auto& st : streams) {
                if (!st.isStream() || (st.isIndirect() && !seen.insert(st.getObjGen()).second))
                    continue;
                content::scanStream(st, [&](const Operation& op) {
                    if (op.op != "rg" && op.op != "RG")
                        return;
                    const auto c = lastN(op.numbers(), 3);
                    const auto h = pdfimg::hsv(c[0], c[1], c[2]);
                    if (std::abs(h[0] - hue) <= hrange)
                        widen(h[1], h[2]);
                });
            }
            for (auto& [key, x] : ph.getImages()) {
                PdfImage img(x);
                if (auto a = img.analyse(hue, hrange))
                    widen((*a)[0], (*a)[1]);
            }
        }
    }
    const std::array<double, 3> ref{hue, sats[1], values[1]};
    const bool spot = hashue && sats[1] > 0 && values[1] > 0;
    QOH separation, devicen;
    if (spot) {
        // The reference colour back to RGB, then to CMYK.
        const double h6 = ref[0] * 6, S = ref[1], V = ref[2];
        const int i = static_cast<int>(std::floor(h6)) % 6;
        const double f = h6 - std::floor(h6), p = V * (1 - S), q = V * (1 - S * f), t = V * (1 - S * (1 - f));
        const double rgb[6][3] = {{V, t, p}, {q, V, p}, {p, V, t}, {p, q, V}, {t, p, V}, {V, p, q}};
        const auto cmyk = pdfimg::rgbToCmyk(rgb[i][0], rgb[i][1], rgb[i][2]);
        const std::string name = "/hsv" + hexByte(ref[0]) + hexByte(ref[1]) + hexByte(ref[2]);
        QOH fn = QOH::parse("<< /FunctionType 2 /C0 [0 0 0 0] /Domain [0 1] /N 1.0 /Range [0 1 0 1 0 1 0 1] >>");
        fn.replaceKey("/C1", numArray({cmyk[0], cmyk[1], cmyk[2], cmyk[3]}, 6));
        separation = pdf.makeIndirectObject(
            QOH::newArray({QOH::newName("/Separation"), QOH::newName(name), QOH::newName("/DeviceCMYK"), fn}));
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

    bool usesColour = false;
    PageWork work;
    work.handlerFor = [&](QOH) {
        usesColour = false;
        auto tracker = std::make_shared<SpaceTracker>();
        return [&, tracker](const Operation& op) -> std::optional<std::string> {
            const std::string space = (op.op == "sc" || op.op == "scn" || op.op == "SC" || op.op == "SCN")
                                          ? tracker->spaceFor(op)
                                          : std::string();
            tracker->see(op);
            const bool stroke = isStroking(op.op);
            if (spot && (op.op == "rg" || op.op == "RG")) {
                const auto c = lastN(op.numbers(), 3);
                const auto h = pdfimg::hsv(c[0], c[1], c[2]);
                if (std::abs(h[0] - ref[0]) <= hrange && h[1] > 0.01) {
                    usesColour = true;
                    return std::string("/CS1 ") + (stroke ? "CS " : "cs ") +
                           fixed(std::clamp(ref[2] - h[2], 0.0, 1.0)) + " " +
                           fixed(std::clamp(h[1] / ref[1], 0.0, 1.0)) + (stroke ? " SCN" : " scn");
                }
            }
            if ((op.op == "cs" || op.op == "CS") && !op.operands.empty() && op.operands.back().isName()) {
                const std::string n = op.operands.back().getName();
                if (n == "/DeviceRGB" || n == "/DeviceCMYK")
                    return std::string("/DeviceGray ") + op.op;
            }
            if (auto g = greyOf(op, space))
                return fixed(*g) + (stroke ? " G" : " g");
            return std::nullopt;
        };
    };
    QOH gray = QOH::newName("/DeviceGray");
    work.image = [&](PdfImage& img) -> std::optional<QOH> {
        if (img.duotone(spot, ref, hrange, devicen, gray))
            usesColour = true;
        return img.asXobj(pdf);
    };
    work.after = [&](QOH page) {
        if (!usesColour)
            return;
        QOH res = page.getKey("/Resources");
        if (!res.isDictionary()) {
            res = QOH::newDictionary();
            page.replaceKey("/Resources", res);
        }
        QOH spaces = res.getKey("/ColorSpace");
        if (!spaces.isDictionary()) {
            spaces = QOH::newDictionary();
            res.replaceKey("/ColorSpace", spaces);
        }
        spaces.replaceKey("/CS0", separation);
        spaces.replaceKey("/CS1", devicen);
    };
    convertPages(pdf, work);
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

PdfDoc fixpdffile(PdfDoc doc, const std::string& colour, const ColourSettings& settings)
{
    fixhighlights(*doc, settings.parlocs);
    if (colour == "cmyk") {
        fixpdfcmyk(*doc, settings);
    } else if (colour == "rgbx4") {
        fixpdfrgb(*doc, settings);
    } else if (colour == "spot") {
        const auto h = pdfimg::hsv(settings.color[0], settings.color[1], settings.color[2]);
        fixpdfspot(*doc, h[1] > 0.01 && h[2] > 0.01, h[0], settings.range, settings);
    } else if (colour == "gray") {
        fixpdfspot(*doc, false, 0, 0, settings);
    }
    return doc;
}

} // namespace qs
