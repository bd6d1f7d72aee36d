#include "typeset/snippets.h"

#include "inkstave/text.h"
#include "services/paths.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace qs {

namespace {

const char* const kRegistry = "http://www.color.org";

// Fills a template text line by line from the model.
std::string filled(TexModel& model, std::string_view templ)
{
    std::vector<std::string> out;
    for (const auto& line : inkstave::split(templ, "\n"))
        out.push_back(model.fillLine(line));
    return inkstave::join(out, "\n");
}

std::string fancyIntro()
{
    return "\n\\sethook{before}{ior}{\\leaders\\hbox to 0.8em{\\hss.\\hss}\\hfill}\n\n";
}

std::string colophon(TexModel& model)
{
    // The colophon text is the user's: the group characters that delimit it
    // are taken out of it so that it cannot end the definition early.
    std::string c = model.text("project/colophontext");
    for (const char* g : {"\uFDEE", "\uFDEF"})
        c = inkstave::replaceAll(c, g, "");
    return "\n\\catcode\"FDEE=1 \\catcode\"FDEF=2\n\\prepusfm\n\\def\\zcolophon\uFDEE\\esb\\cat colophon\\cat*\n"
           "\\bigskip\n" +
           c + "\n\\esbe \uFDEF\n\\unprepusfm\n\n";
}

std::string grid(TexModel& model)
{
    return filled(model, "\\def\\GraphPaperX{{{grid/xyadvance}{grid/units}}}\n"
                         "\\def\\GraphPaperY{{{grid/xyadvance}{grid/units}}}\n"
                         "\\def\\GraphPaperXoffset{{{grid/xoffset_}mm}}\n"
                         "\\def\\GraphPaperYoffset{{{grid/yoffset_}mm}}\n"
                         "\\def\\GraphPaperMajorDiv{{{grid/divisions}}}\n"
                         "\\def\\GraphPaperLineMajor{{{grid/majorthickness}pt}}\n"
                         "\\def\\GraphPaperLineMinor{{{grid/minorthickness}pt}}\n"
                         "\\def\\GraphPaperColMajor{{{majorcolor_}}} % Colour (R G B)\n"
                         "\\def\\GraphPaperColMinor{{{minorcolor_}}} % Colour (R G B)\n");
}

std::string paraLabelling()
{
    return "\\catcode`\\@=11\n\\deactiv@tecustomch@rs\n\\input marginnotes.tex\n\\addtoeveryparhooks{\\parmkr}\n"
           "\\activ@tecustomch@rs\n";
}

std::string schemaEntry(const std::string& ns, const std::string& prefix, const std::string& schema,
                        const std::vector<std::array<std::string, 3>>& props)
{
    std::string s = "          <rdf:li rdf:parseType=\"Resource\">\n"
                    "            <pdfaSchema:namespaceURI>" +
                    ns +
                    "</pdfaSchema:namespaceURI>\n"
                    "            <pdfaSchema:prefix>" +
                    prefix +
                    "</pdfaSchema:prefix>\n"
                    "            <pdfaSchema:schema>" +
                    schema +
                    "</pdfaSchema:schema>\n"
                    "            <pdfaSchema:property>\n"
                    "              <rdf:Seq>\n";
    for (const auto& [name, descr, type] : props)
        s += "                <rdf:li rdf:parseType=\"Resource\">\n"
             "                  <pdfaProperty:category>internal</pdfaProperty:category>\n"
             "                  <pdfaProperty:description>" +
             descr +
             "</pdfaProperty:description>\n"
             "                  <pdfaProperty:name>" +
             name +
             "</pdfaProperty:name>\n"
             "                  <pdfaProperty:valueType>" +
             type +
             "</pdfaProperty:valueType>\n"
             "                </rdf:li>\n";
    s += "              </rdf:Seq>\n"
         "            </pdfaSchema:property>\n"
         "          </rdf:li>\n";
    return s;
}

} // namespace

std::string pdfHexString(std::string_view utf8)
{
    std::string out = "<FEFF";
    char buf[8];
    for (char32_t c : inkstave::toU32(utf8)) {
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(0xD800 + (v >> 10)));
            out += buf;
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        }
        out += buf;
    }
    return out + ">";
}

std::string xmpProtect(std::string_view s)
{
    std::string out;
    for (char c : htmlprotect(s)) {
        switch (c) {
        case '\\':
            out += "&#92;";
            break;
        case '{':
            out += "&#123;";
            break;
        case '}':
            out += "&#125;";
            break;
        case '%':
            out += "&#37;";
            break;
        case '(':
            out += "&#40;";
            break;
        case ')':
            out += "&#41;";
            break;
        case '^':
            out += "&#94;";
            break;
        case '~':
            out += "&#126;";
            break;
        case '$':
            out += "&#36;";
            break;
        case '\n':
        case '\r':
            out += ' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string pdfOutputTex(TexModel& model)
{
    std::string format = model.text("snippets/pdfoutput");
    if (format.empty())
        format = "Screen";
    const bool x4 = format == "Screen" || format == "Transparent" || format == "Digital";
    const std::string pdfx = x4 ? "/GTS_PDFXVersion(PDF/X-4)%\n"
                                : "/GTS_PDFXVersion(PDF/X-1a:2003)%\n/GTS_PDFXConformance(PDF/X-1a:2003)%\n";
    const std::string printdir = model.docdir().first;
    auto rel = [&](const char* name) {
        std::string r = saferelpath((model.setup().datadir / name).string(), printdir);
        std::replace(r.begin(), r.end(), '\\', '/');
        return r;
    };
    int comps = 4;
    if (format == "Screen" || format == "Digital") {
        model["/iccfpath"] = Value(rel("sRGB.icc"));
        comps = 3;
    } else if (format == "Gray") {
        model["/iccfpath"] = Value(rel("default_gray.icc"));
        comps = 1;
    }
    const std::string title = model.text("document/title"), subject = model.text("document/subject"),
                      author = model.text("document/author"), cfg = model.text("config/name");
    const std::string viewprefs =
        model.text("cover/rtlbookbinding") == "true" ? " /ViewerPreferences <</Direction /R2L>>" : "";

    std::string s = "\n\\bgroup\n\\catcode`\\#=12 \n\\catcode`\\@=11 \\catcode`\\^^M=10 "
                    "\\activ@tecustomch@rs\\deactiv@tecustomch@rs\n";
    // User texts go in as hexadecimal strings, which neither TeX nor the PDF
    // string syntax can misread.
    s += "\\special{pdf:docinfo<<\n/Title" + pdfHexString(title) + "%\n/Subject" + pdfHexString(subject) +
         "%\n/Author" + pdfHexString(author) + "%\n/Creator" +
         pdfHexString("Quireset " + model.text("/quireset_gitversion") + " (" + cfg + ")") +
         "%\n/CreationDate(D:" + model.text("pdfdate_") + ")%\n/ModDate(D:" + model.text("pdfdate_") +
         ")%\n/Producer(XeTeX)%\n/Trapped /False\n" + pdfx + ">> }\n";
    s += "\\message{snippet 1}%\n";
    s += "\\special{pdf:fstream @OBJCVR (" + model.text("/iccfpath") + ")}\n";
    s += "\\special{pdf:put @OBJCVR <</N " + std::to_string(comps) + ">>}\n";
    s += "%\\special{pdf:close @OBJCVR}\n";
    s += "\\special{pdf:stream @OBJCMR (\n";
    const std::string xa = xmpProtect(author), xt = xmpProtect(title), xs = xmpProtect(subject), xc = xmpProtect(cfg),
                      date = xmpProtect(model.text("xmpdate_"));
    s += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
         "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
         "xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n"
         "    <rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
         "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
         "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
         "      <pdfaExtension:schemas>\n"
         "        <rdf:Bag>\n";
    s += schemaEntry("http://ns.adobe.com/pdf/1.3/", "pdf", "Adobe PDF Schema",
                     {{{"Trapped", "Trapped property", "Boolean"}}});
    s += schemaEntry("http://ns.adobe.com/xap/1.0/mm/", "xmpMM", "XMP Media Management Schema",
                     {{{"InstanceID", "UUID based identifier for specific incarnation of a document", "URI"}}});
    s += schemaEntry("http://www.aiim.org/pdfa/ns/id/", "pdfaid", "PDF/A ID Schema",
                     {{{"part", "Part of PDF/A standard", "Integer"},
                       {"amd", "Amendment of PDF/A standard", "Text"},
                       {"conformance", "Conformance level of PDF/A standard", "Text"},
                       {"GTS_PDFXVersion", "PDF/X version", "Text"}}});
    s += "        </rdf:Bag>\n"
         "      </pdfaExtension:schemas>\n"
         "    </rdf:Description>\n"
         "    <rdf:Description rdf:about=\"\">\n"
         "      <dc:creator>\n        <rdf:Seq>\n          <rdf:li>" +
         xa +
         "</rdf:li>\n        </rdf:Seq>\n      </dc:creator>\n"
         "      <xmp:CreateDate>" +
         date + "</xmp:CreateDate>\n      <xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n      <xmp:MetadataDate>" +
         date + "</xmp:MetadataDate>\n      <xmp:CreatorTool>Quireset (" + xc +
         ")</xmp:CreatorTool>\n"
         "      <xmpMM:DocumentID>uuid:5589311-bbc3-4ac7-9aaf-fc8ab4739b3c</xmpMM:DocumentID>\n"
         "      <xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n"
         "      <xmpMM:VersionID>1</xmpMM:VersionID>\n"
         "      <pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>\n"
         "      <dc:title>\n        <rdf:Alt>\n          <rdf:li xml:lang=\"x-default\">" +
         xt +
         "</rdf:li>\n        </rdf:Alt>\n      </dc:title>\n"
         "      <dc:description>\n        <rdf:Alt>\n          <rdf:li xml:lang=\"x-default\">" +
         xs +
         "</rdf:li>\n        </rdf:Alt>\n      </dc:description>\n"
         "      <pdf:Producer>XeTeX</pdf:Producer>\n"
         "      <pdf:Trapped>False</pdf:Trapped>\n"
         "      <pdfaid:part>1</pdfaid:part>\n"
         "      <pdfaid:conformance>B</pdfaid:conformance>\n"
         "    </rdf:Description>\n"
         "  </rdf:RDF>\n"
         "</x:xmpmeta>\n";
    s += "<?xpacket end=\"w\"?>)}\n";
    s += "\\special{pdf:put @OBJCMR <</Type /Metadata /Subtype /XML>>}\n";
    std::string intent = "/Type/OutputIntent\n{S}\n/OutputCondition (An Unknown print device)\n"
                         "/OutputConditionIdentifier (Custom)\n/Info (Boilerplate null output intent)\n"
                         "/DestOutputProfile @OBJCVR\n/RegistryName (" +
                         std::string(kRegistry) + ")\n";
    s += "\\special{pdf:docview <<\n/Metadata @OBJCMR" + viewprefs + "\n/OutputIntents [ <<\n" +
         inkstave::replaceAll(intent, "{S}", "/S/GTS_PDFX") + ">> <<\n" +
         inkstave::replaceAll(intent, "{S}", "/S/GTS_PDFA1") + ">> ]\n>>}\n";
    s += "\\egroup\n\\catcode`\\#=6\\catcode`\\@=11 \\activ@tecustomch@rs\n";
    if (!x4)
        s += "\\Actionsfalse\n";
    if (model.asBool("document/printarchive") && model.at("document/printarchive").isSet() &&
        model.text("document/printarchive") != "False")
        s += "\\XeTeXgenerateactualtext=1\n";
    return s + "\n";
}

int snippetOrder(std::string_view key)
{
    return key == "snippets/colophon" ? 10 : 0;
}

std::string snippetTex(std::string_view key, TexModel& model)
{
    if (key == "snippets/fancyintro")
        return fancyIntro();
    if (key == "snippets/pdfoutput")
        return pdfOutputTex(model);
    if (key == "snippets/colophon")
        return colophon(model);
    if (key == "snippets/grid")
        return grid(model);
    if (key == "texpert/showusfmcodes")
        return paraLabelling();
    return {};
}

} // namespace qs
