/*
 * Finds out which PDF/X and PDF/A standards a file says it follows, lists what it fails to meet,
 * and can take those statements out again. check reads the claims from the document information
 * and the XMP metadata, then gathers fonts, colours, transparency and page boxes once for the
 * whole file, and adds to each claim the findings that matter for its standard. withdraw removes
 * the marks for the kinds of claim it is given, whatever their lists say. The colour rules sit in
 * x1aSpace, which judges a space and also notes the first place where device colours are used.
 */
#include "layout/detail/pdfclaims.h"

#include "inkstave/text.h"
#include "layout/detail/contentrewrite.h"
#include "layout/detail/pdfwalk.h"
#include "layout/detail/transparency.h"
#include "services/logging.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qs::pdfclaims {

namespace {

using QOH = QPDFObjectHandle;

// ------------------------------------------------------------- metadata

std::string metadataText(QPDF& pdf)
{
    // The XMP packet as plain text, or an empty string when there is none. A stream that does not
    // decode is logged and treated as absent, so claims that stand only there are not seen.
    QOH md = pdf.getRoot().getKey("/Metadata");
    if (!md.isStream())
        return {};
    try {
        auto b = md.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("quireset.pdf"), logging::WARNING) << "The metadata cannot be read: " << e.what();
        return {};
    }
}

// The text of the first element qname of an XMP packet, or of an attribute
// of that name.
std::string xmpValue(const std::string& xmp, const std::string& qname)
{
    // The plain opening tag is matched as text, so a tag that carries attributes is not found.
    // Both <pdfaid:part>1</pdfaid:part> and pdfaid:part="1" give "1", and the element wins when
    // both are there.
    const std::string open = "<" + qname + ">";
    if (auto at = xmp.find(open); at != std::string::npos) {
        const auto end = xmp.find("</" + qname + ">", at);
        if (end != std::string::npos)
            return std::string(inkstave::trim(std::string_view(xmp).substr(at + open.size(), end - at - open.size())));
    }
    // XML allows either quote, and the value ends at the same kind it began with.
    for (const char quote : {'"', '\''}) {
        const std::string attr = qname + "=" + quote;
        if (auto at = xmp.find(attr); at != std::string::npos) {
            const auto end = xmp.find(quote, at + attr.size());
            if (end != std::string::npos)
                return std::string(
                    inkstave::trim(std::string_view(xmp).substr(at + attr.size(), end - at - attr.size())));
        }
    }
    return {};
}

// xmp without the elements and attributes named qname (an element's line
// goes with it when it stands alone there).
std::string xmpWithout(std::string xmp, const std::string& qname)
{
    const std::string open = "<" + qname + ">", close = "</" + qname + ">";
    // Each pass removes one element and searches again from the start. An element that is never
    // closed ends the loop, as there is no telling how far it reaches.
    for (std::size_t at; (at = xmp.find(open)) != std::string::npos;) {
        auto end = xmp.find(close, at);
        if (end == std::string::npos)
            break;
        end += close.size();
        // Takes the indentation before the element along, and the line break after it when a line
        // break also comes before. A line that held nothing else thus disappears whole, while an
        // element between others leaves their line in place.
        std::size_t from = at;
        while (from > 0 && (xmp[from - 1] == ' ' || xmp[from - 1] == '\t'))
            --from;
        if (from > 0 && xmp[from - 1] == '\n' && end < xmp.size() && xmp[end] == '\n')
            ++end;
        xmp.erase(from, end - from);
    }
    for (const char quote : {'"', '\''}) {
        const std::string attr = qname + "=" + quote;
        for (std::size_t at; (at = xmp.find(attr)) != std::string::npos;) {
            const auto end = xmp.find(quote, at + attr.size());
            if (end == std::string::npos)
                break;
            // The white space in front goes with the attribute, so that no gap stays in the tag.
            std::size_t from = at;
            while (from > 0 && std::isspace(static_cast<unsigned char>(xmp[from - 1])))
                --from;
            xmp.erase(from, end + 1 - from);
        }
    }
    return xmp;
}

// Gives an empty string for a missing key, a value that is not a string, or one of blanks alone,
// so that the caller can treat all of these as "not stated".
std::string infoText(QPDF& pdf, const char* key)
{
    QOH info = pdf.getTrailer().getKey("/Info");
    QOH v = info.isDictionary() ? info.getKey(key) : QOH::newNull();
    const std::string text = v.isString() ? v.getUTF8Value() : std::string();
    return std::string(inkstave::trim(text));
}

// The version as a number, to compare with limits such as 1.4. A file of version 1.4 itself is not
// above that limit.
double versionOf(QPDF& pdf)
{
    return std::atof(pdf.getPDFVersion().c_str());
}

// ------------------------------------------------------------ what is kept

// What a file holds, as the checks need it.
struct Holdings {
    std::vector<std::string> colour;   // colour PDF/X-1a does not allow, with its place
    std::string deviceRgb, deviceCmyk; // where device RGB and device CMYK are first used
    std::vector<std::string> fonts;    // fonts not embedded
};

// Why a colour space may not be in a PDF/X-1a file, or nothing; notes its
// device families in h.
std::string x1aSpace(QOH cs, QOH resources, Holdings& h, const std::string& where, int depth = 0)
{
    // Names can lead back to themselves through the resources, as when /A is defined as /A. The
    // limit ends such a chain, and also one that is merely very deep.
    if (depth > 6)
        return "a colour space that nests too deeply";
    if (cs.isName()) {
        const std::string n = cs.getName();
        // Grey is allowed, and a plain /Pattern says nothing about colour; the pattern itself is
        // looked at through the resources.
        if (n == "/DeviceGray" || n == "/G" || n == "/Pattern")
            return {};
        if (n == "/DeviceCMYK" || n == "/CMYK") {
            // Allowed in PDF/X-1a, but the place is kept for the PDF/A check, which needs a
            // matching output intent. Only the first use is recorded.
            if (h.deviceCmyk.empty())
                h.deviceCmyk = where;
            return {};
        }
        if (n == "/DeviceRGB" || n == "/RGB") {
            // Refused for PDF/X-1a, and noted as well, because PDF/A may accept it.
            if (h.deviceRgb.empty())
                h.deviceRgb = where;
            return "RGB colour";
        }
        // Other names stand for an entry in the resources, and that entry is judged in place of
        // the name.
        QOH spaces = resources.isDictionary() ? resources.getKey("/ColorSpace") : QOH::newNull();
        QOH named = spaces.isDictionary() ? spaces.getKey(n) : QOH::newNull();
        if (named.isNull())
            return "a colour space " + n + " that is not there";
        return x1aSpace(named, resources, h, where, depth + 1);
    }
    if (!cs.isArray() || cs.getArrayNItems() == 0 || !cs.getArrayItem(0).isName())
        return "a colour space that cannot be read";
    const std::string fam = cs.getArrayItem(0).getName();
    QOH arg = cs.getArrayNItems() > 1 ? cs.getArrayItem(1) : QOH::newNull();
    if (fam == "/ICCBased")
        return "ICC-based colour";
    if (fam == "/CalRGB" || fam == "/CalGray" || fam == "/CalCMYK")
        return "calibrated colour";
    if (fam == "/Lab")
        return "Lab colour";
    // An indexed space is as good as its base, and a pattern space as good as the space its
    // colours are given in. Without that second entry there is nothing to object to.
    if (fam == "/Indexed" || fam == "/I" || fam == "/Pattern")
        return arg.isNull() ? std::string() : x1aSpace(arg, resources, h, where, depth + 1);
    // A spot colour is judged by its alternate space. With /DeviceRGB there, the answer becomes "a
    // spot colour whose alternate is RGB colour", and the use of device RGB is noted too.
    if (fam == "/Separation" || fam == "/DeviceN") {
        QOH alt = cs.getArrayNItems() > 2 ? cs.getArrayItem(2) : QOH::newNull();
        const std::string why = x1aSpace(alt, resources, h, where, depth + 1);
        return why.empty() ? std::string() : "a spot colour whose alternate is " + why;
    }
    return "a colour space " + fam + " that cannot be read";
}

// Answers whether the font's program is in the file. What cannot be judged, such as an entry that
// is no dictionary, counts as embedded, so it is not reported.
bool fontEmbedded(QOH font)
{
    if (!font.isDictionary())
        return true;
    QOH sub = font.getKey("/Subtype");
    // The glyphs of a Type 3 font are drawing instructions in the file itself, so there is no font
    // program to look for.
    if (sub.isName() && sub.getName() == "/Type3")
        return true;
    if (sub.isName() && sub.getName() == "/Type0") {
        QOH kids = font.getKey("/DescendantFonts");
        // A composite font has its program in its descendant, so the question goes to the first
        // one.
        return !kids.isArray() || kids.getArrayNItems() == 0 || fontEmbedded(kids.getArrayItem(0));
    }
    // A font without a descriptor, as the standard 14 fonts often are, counts as not embedded.
    QOH fd = font.getKey("/FontDescriptor");
    return fd.isDictionary() && (fd.getKey("/FontFile").isStream() || fd.getKey("/FontFile2").isStream() ||
                                 fd.getKey("/FontFile3").isStream());
}

// Reads what the pages hold. Colour is looked at when x1a is set (for what
// PDF/X-1a allows) or aProfile is not 0 (for device colour against a PDF/A
// output intent of that many components); the content is read only until
// what it could still show decides nothing more.
Holdings holdings(QPDF& pdf, bool x1a, int aProfile)
{
    Holdings h;
    const bool colour = x1a || aProfile != 0;
    std::set<QPDFObjGen> fonts, objects;
    // True the first time an indirect object is seen, so that resources shared by many pages are
    // read once. Direct objects have no number to remember and are looked at each time.
    auto once = [&](QOH o) { return !o.isIndirect() || objects.insert(o.getObjGen()).second; };
    // Three colour findings are enough to explain a failure, and an empty reason means that the
    // colour is allowed.
    auto note = [&](const std::string& why, const std::string& where) {
        if (!why.empty() && h.colour.size() < 3)
            h.colour.push_back(why + " (" + where + ")");
    };
    // PDF/X-1a is settled after three findings. PDF/A is settled once a device colour turns up
    // that the profile does not cover: with a profile of three components, device RGB leaves it
    // open but device CMYK settles it. A profile of unknown size (-1) covers neither.
    auto decided = [&] {
        const bool aDecided =
            aProfile == 0 || (!h.deviceRgb.empty() && aProfile != 3) || (!h.deviceCmyk.empty() && aProfile != 4);
        return (!x1a || h.colour.size() >= 3) && aDecided;
    };
    pdfwalk::eachDrawing(pdf, [&](const pdfwalk::Drawing& drawing) {
        QOH res = drawing.resources;
        const std::string& where = drawing.what;
        QOH fs = res.isDictionary() ? res.getKey("/Font") : QOH::newNull();
        if (fs.isDictionary())
            for (const auto& key : fs.getKeys()) {
                QOH f = fs.getKey(key);
                // A shared font is reported once, with the place where it was first met.
                if (f.isIndirect() && !fonts.insert(f.getObjGen()).second)
                    continue;
                if (!fontEmbedded(f)) {
                    QOH base = f.isDictionary() ? f.getKey("/BaseFont") : QOH::newNull();
                    h.fonts.push_back("the font " + (base.isName() ? base.getName().substr(1) : key) + " (" + where +
                                      ") is not embedded");
                }
            }
        // Fonts come before this return because they matter for all claims; their list stays
        // complete even when colour is settled early.
        if (!colour || decided())
            return;
        if (res.isDictionary() && once(res)) {
            QOH xobjs = res.getKey("/XObject");
            if (xobjs.isDictionary())
                for (const auto& key : xobjs.getKeys()) {
                    QOH x = xobjs.getKey(key);
                    if (!x.isStream() || !once(x))
                        continue;
                    QOH d = x.getDict();
                    // A stencil mask has no colours of its own but is painted in the current one,
                    // which the content scan below looks at.
                    if (!d.getKey("/Subtype").isName() || d.getKey("/Subtype").getName() != "/Image" ||
                        (d.getKey("/ImageMask").isBool() && d.getKey("/ImageMask").getBoolValue()))
                        continue;
                    // JPEG 2000 data may carry its own colour space, so an image without the key
                    // is reported as such.
                    if (d.getKey("/ColorSpace").isNull())
                        note("a JPEG 2000 image in colours of its own", "image " + key + " of " + where);
                    else
                        note(x1aSpace(d.getKey("/ColorSpace"), res, h, where), "image " + key + " of " + where);
                }
            auto shading = [&](QOH sh, const std::string& name) {
                QOH d = sh.isStream() ? sh.getDict() : sh;
                // For a shading stream the stream itself is remembered, not its dictionary,
                // because the stream is what has the object number.
                if (d.isDictionary() && once(sh))
                    note(x1aSpace(d.getKey("/ColorSpace"), res, h, where), "shading " + name + " of " + where);
            };
            QOH shadings = res.getKey("/Shading");
            if (shadings.isDictionary())
                for (const auto& key : shadings.getKeys())
                    shading(shadings.getKey(key), key);
            QOH patterns = res.getKey("/Pattern");
            if (patterns.isDictionary())
                for (const auto& key : patterns.getKeys()) {
                    QOH p = patterns.getKey(key);
                    // A shading pattern is a dictionary, a tiling pattern a stream. Only the first
                    // has a /Shading to judge.
                    if (p.isDictionary() && !p.isStream())
                        shading(p.getKey("/Shading"), "of pattern " + key);
                }
        }
        // The content's own colour: operators of device spaces, spaces
        // chosen by name, inline images.
        std::vector<QOH> inlineDict;
        // Runs even when the resources were seen before, since two drawings can share resources
        // and still use different operators.
        content::scanStream(drawing.stream, [&](const content::Operation& op) {
            if (op.op == "rg" || op.op == "RG") {
                if (h.deviceRgb.empty())
                    h.deviceRgb = where;
                note("RGB colour", where);
            } else if ((op.op == "k" || op.op == "K") && h.deviceCmyk.empty()) {
                // Only the place is kept, as device CMYK is no fault in PDF/X-1a.
                h.deviceCmyk = where;
            } else if ((op.op == "cs" || op.op == "CS") && !op.operands.empty()) {
                note(x1aSpace(op.operands.back(), res, h, where), where);
            } else if (op.op == "ID") {
                // The dictionary of an inline image arrives with ID and is judged at EI.
                inlineDict = op.operands;
            } else if (op.op == "EI") {
                for (std::size_t i = 0; i + 1 < inlineDict.size(); i += 2)
                    if (inlineDict[i].isName() &&
                        (inlineDict[i].getName() == "/CS" || inlineDict[i].getName() == "/ColorSpace")) {
                        QOH cs = inlineDict[i + 1];
                        // An inline image may write /I for /Indexed; what counts is the base space
                        // behind it.
                        if (cs.isArray() && cs.getArrayNItems() > 0 && cs.getArrayItem(0).isName() &&
                            cs.getArrayItem(0).getName() == "/I")
                            cs = cs.getArrayNItems() > 1 ? cs.getArrayItem(1) : QOH::newNull();
                        note(x1aSpace(cs, res, h, where), "an inline image of " + where);
                    }
            }
        });
    });
    return h;
}

// The output intent of subtype s, and the number of components of its
// profile (0: none).
int intentProfile(QPDF& pdf, const std::string& s)
{
    QOH intents = pdf.getRoot().getKey("/OutputIntents");
    if (!intents.isArray())
        return 0;
    for (auto& i : intents.aitems()) {
        if (!i.isDictionary() || !i.getKey("/S").isName() || i.getKey("/S").getName() != s)
            continue;
        QOH prof = i.getKey("/DestOutputProfile");
        // An intent without a profile is passed over, as a later one of the same subtype may have
        // it.
        if (!prof.isStream())
            continue;
        QOH n = prof.getDict().getKey("/N");
        // A profile without a usable /N gives -1: it is there, so it does not count as missing,
        // but it equals neither 3 nor 4 and thus covers no device colour.
        return n.isInteger() ? static_cast<int>(n.getIntValue()) : -1;
    }
    return 0;
}

// The first uses of transparency, what paints transparently before the
// groups it is painted in.
std::vector<std::string> transparencyIn(QPDF& pdf)
{
    auto uses = transparency::uses(pdf, false, 3);
    // Groups fill the places left of the three. With one use found, up to 3 - 1 + 8 = 10 are asked
    // for, because entries that are not groups are skipped in this second round.
    if (uses.size() < 3)
        for (auto& u : transparency::uses(pdf, true, 3 - uses.size() + 8))
            if (u.what.rfind("a transparency group", 0) == 0 && uses.size() < 3)
                uses.push_back(u);
    std::vector<std::string> out;
    for (const auto& u : uses)
        out.push_back("transparency (" + u.what + ")");
    return out;
}

} // namespace

// Returns at most one PDF/X and one PDF/A claim, each with the list of what it does not meet. An
// empty list means that none of these checks found anything, not that the file conforms in full.
std::vector<Claim> check(QPDF& pdf)
{
    std::vector<Claim> claims;
    const std::string xmp = metadataText(pdf);
    // The conformance entry is asked first, because it can name the exact level, such as X-1a,
    // which the tests below search for in the claim's name. The version entry and then the
    // metadata serve when it is empty.
    std::string x = infoText(pdf, "/GTS_PDFXConformance");
    if (x.empty())
        x = infoText(pdf, "/GTS_PDFXVersion");
    if (x.empty())
        x = xmpValue(xmp, "pdfxid:GTS_PDFXVersion");
    if (!x.empty())
        claims.push_back(Claim{x, true, {}});
    // Part 1 with conformance B becomes "PDF/A-1b".
    const std::string part = xmpValue(xmp, "pdfaid:part");
    if (!part.empty())
        claims.push_back(Claim{"PDF/A-" + part + inkstave::asciiLower(xmpValue(xmp, "pdfaid:conformance")), false, {}});
    // A file that claims nothing is not examined further, which saves the walk through its pages.
    if (claims.empty())
        return claims;

    auto has = [&](const char* level) {
        for (const auto& c : claims)
            if (c.name.find(level) != std::string::npos)
                return true;
        return false;
    };
    const bool x1a = has("X-1a"), a1 = has("PDF/A-1");
    // Device colour is compared with the PDF/A profile only for a PDF/A-1 claim. Without a profile
    // the number is 0 and PDF/A asks for no colour search; the missing intent is reported by
    // itself below.
    const Holdings h = holdings(pdf, x1a, a1 ? intentProfile(pdf, "/GTS_PDFA1") : 0);
    std::vector<std::string> transparent;
    if (x1a || a1)
        transparent = transparencyIn(pdf);
    std::vector<std::string> trim;
    int pageNo = 0;
    for (QOH page : pdf.getAllPages()) {
        ++pageNo;
        // One of the two boxes is enough. The pages are gone through once here, and the result is
        // added to a PDF/X claim below.
        if (!page.getKey("/TrimBox").isArray() && !page.getKey("/ArtBox").isArray())
            trim.push_back("page " + std::to_string(pageNo) + " has no trim box");
    }
    const double version = versionOf(pdf);
    auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    for (auto& c : claims) {
        // Embedded fonts are required by all the standards checked here, so this goes to each
        // claim.
        append(c.unmet, h.fonts);
        if (c.pdfx) {
            if (intentProfile(pdf, "/GTS_PDFX") == 0)
                c.unmet.push_back("it has no PDF/X output intent with a colour profile");
            append(c.unmet, trim);
        } else if (intentProfile(pdf, "/GTS_PDFA1") == 0) {
            c.unmet.push_back("it has no PDF/A output intent with a colour profile");
        }
        const bool isX1a = c.name.find("X-1a") != std::string::npos, isA1 = c.name.find("PDF/A-1") == 0;
        // The two versions of a claim's name differ in form: X-1a may stand anywhere in it, while
        // the PDF/A names built above always start with their standard.
        if ((isX1a || isA1) && version > 1.4)
            c.unmet.push_back("it is PDF " + pdf.getPDFVersion() + ", above 1.4");
        if (c.name.find("X-4") != std::string::npos && version > 1.6)
            c.unmet.push_back("it is PDF " + pdf.getPDFVersion() + ", above 1.6");
        if (isX1a || isA1)
            append(c.unmet, transparent);
        if (isX1a)
            append(c.unmet, h.colour);
        if (isA1) {
            QOH root = pdf.getRoot();
            QOH names = root.getKey("/Names");
            if (names.isDictionary() && names.hasKey("/EmbeddedFiles"))
                c.unmet.push_back("it has attached files");
            if (names.isDictionary() && names.hasKey("/JavaScript"))
                c.unmet.push_back("it has JavaScript");
            if (root.hasKey("/OCProperties"))
                c.unmet.push_back("it has optional content (layers)");
            // With a profile of 3 components device RGB is covered and device CMYK reported; with
            // 4 it is the other way round.
            const int n = intentProfile(pdf, "/GTS_PDFA1");
            if (!h.deviceRgb.empty() && n != 3)
                c.unmet.push_back("device RGB colour (" + h.deviceRgb + ") without an RGB output intent");
            if (!h.deviceCmyk.empty() && n != 4)
                c.unmet.push_back("device CMYK colour (" + h.deviceCmyk + ") without a CMYK output intent");
            int p = 0;
            for (QOH page : pdf.getAllPages()) {
                ++p;
                QOH annots = page.getKey("/Annots");
                if (annots.isArray())
                    for (auto& a : annots.aitems()) {
                        QOH f = a.isDictionary() ? a.getKey("/F") : QOH::newNull();
                        // A missing or unreadable /F counts as 0, which has no print flag and is
                        // therefore reported.
                        const long long flags = f.isInteger() ? f.getIntValue() : 0;
                        // Bit 4 is Print and has to be set; 1, 2 and 32 are Invisible, Hidden and
                        // NoView and have to be clear. A value of 4 passes, 36 does not. One
                        // finding per page is enough, hence the break.
                        if ((flags & 4) == 0 || (flags & (1 | 2 | 32)) != 0) {
                            c.unmet.push_back("an annotation on page " + std::to_string(p) + " is not set to print");
                            break;
                        }
                    }
            }
        }
    }
    return claims;
}

// Takes out the marks of the kinds of claim it is given, PDF/X, PDF/A or both, and leaves those of
// the other kind. It does not look at the unmet lists, so the caller decides which claims to pass.
void withdraw(QPDF& pdf, const std::vector<Claim>& claims)
{
    bool x = false, a = false;
    for (const auto& c : claims)
        (c.pdfx ? x : a) = true;
    QOH info = pdf.getTrailer().getKey("/Info");
    // The document information is changed first, so its PDF/X keys go even when the metadata is
    // missing or cannot be read and the function returns early.
    if (x && info.isDictionary()) {
        info.removeKey("/GTS_PDFXVersion");
        info.removeKey("/GTS_PDFXConformance");
    }
    QOH md = pdf.getRoot().getKey("/Metadata");
    std::string xmp = metadataText(pdf);
    if (!md.isStream() || xmp.empty())
        return;
    const std::string before = xmp;
    if (x)
        xmp = xmpWithout(xmp, "pdfxid:GTS_PDFXVersion");
    // The amendment entry goes too, although check does not read it, since it means nothing
    // without the part it belongs to.
    if (a)
        for (const char* q : {"pdfaid:part", "pdfaid:conformance", "pdfaid:amd"})
            xmp = xmpWithout(xmp, q);
    // The stream is replaced only when something was removed; otherwise it keeps its bytes and its
    // compression. The new text is stored without a filter, hence the nulls.
    if (xmp != before)
        md.replaceStreamData(xmp, QOH::newNull(), QOH::newNull());
}

} // namespace qs::pdfclaims
