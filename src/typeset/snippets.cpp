/*
 * Turns settings held in a TexModel into the blocks of TeX that optional features of a job need.
 * snippetTex picks the builder for a setting key; the builders read the model and either put
 * templates through fillLine, a line at a time, or join strings by hand. Much of the user's text
 * is escaped, filtered or written as hexadecimal on the way, because TeX would otherwise act on
 * its special characters. Some builders also store defaults or derived values in the model and
 * read them back, so a call can leave the model changed.
 */
#include "typeset/snippets.h"

#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/paths.h"
#include "services/utils.h"
#include "typeset/apartjob.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace qs {

namespace {

std::string fixedDecimals(double x, int dp)
{
    // snprintf cuts a number off at 63 characters instead of running past the buffer. 0.5 with
    // three places gives "0.500".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dp, x);
    return buf;
}

const char* const kRegistry = "http://www.color.org";

// Fills a template text line by line from the model.
std::string filled(TexModel& model, std::string_view templ)
{
    // In the templates doubled braces are literal and single ones name a value. Many lines open
    // with such a field; a "%" there makes TeX skip the line as a comment, and filling line by
    // line keeps that effect to one line.
    std::vector<std::string> out;
    for (const auto& line : inkstave::split(templ, "\n"))
        out.push_back(model.fillLine(line));
    return inkstave::join(out, "\n");
}

std::string fancyIntro()
{
    // \leaders repeats a 0.8em box with a centred dot over the free width, and lines the boxes up
    // so that the dots of successive lines stand under each other.
    return "\n\\sethook{before}{ior}{\\leaders\\hbox to 0.8em{\\hss.\\hss}\\hfill}\n\n";
}

std::string colophon(TexModel& model)
{
    // The colophon text is the user's: the group characters that delimit it
    // are taken out of it so that it cannot end the definition early.
    std::string c = model.text("project/colophontext");
    for (const char* g : {"\uFDEE", "\uFDEF"})
        c = inkstave::replaceAll(c, g, "");
    // It is USFM, not TeX: braces, "%", "#" and "^" are text, and a control word
    // that is no marker of the style sheets nor one of the colophon's own
    // (\zcopyright ...) prints as text, so that a colophon from a
    // configuration file cannot run TeX.
    static const inkstave::Regex word(R"(\\(\+?)([A-Za-z][A-Za-z0-9]*))");
    // This pass must come before the character loop, whose \Uchar32 it would otherwise take for an
    // unknown word. If no marker is called input, "\input x" becomes "\Uchar92 input x" and prints
    // as typed. A "+" before the name is kept, but is not part of what knowsMarker is asked.
    c = word.sub(
        [&](const inkstave::Match& m) {
            const std::string name(m.group(2));
            const bool own = name == "zcopyright" || name == "zlicense" || name == "zvar" ||
                             inkstave::startsWith(name, "zimagecopyrights");
            return own || model.knowsMarker(name) ? std::string(m.group(0))
                                                  : "\\Uchar92 " + std::string(m.group(1)) + name;
        },
        c);
    std::string plain;
    // True after a replaced character and through the blanks right behind it. TeX swallows a blank
    // that ends a number, so in "50% off" the blank after the sign has to be written as \Uchar32
    // to show; other blanks are copied.
    bool escaped = false;
    for (const char ch : c) {
        const bool special = ch == '{' || ch == '}' || ch == '%' || ch == '#' || ch == '^';
        if (special)
            plain += texescape(std::string(1, ch));
        else if (escaped && ch == ' ')
            plain += "\\Uchar32 "; // the blank after an escape's number
        else
            plain += ch;
        escaped = special || (escaped && ch == ' ');
    }
    c = std::move(plain);
    return "\n\\catcode\"FDEE=1 \\catcode\"FDEF=2\n\\prepusfm\n\\def\\zcolophon\uFDEE\\esb\\cat colophon\\cat*\n"
           "\\bigskip\n" +
           c + "\n\\esbe \uFDEF\n\\unprepusfm\n\n";
}

std::string grid(TexModel& model)
{
    // Values a configuration leaves unset take the window's grid defaults.
    for (const auto& [key, dflt] : {std::pair<const char*, const char*>{"grid/units", "cm"},
                                    {"grid/majorthickness", "0.2"},
                                    {"grid/minorthickness", "0.2"}}) {
        // The key may be absent, so has() is asked first, and the text "None" counts as unset too.
        // The default goes into the model because the template reads it from there by key.
        const std::string v = model.has(key) ? model.text(key) : std::string();
        if (v.empty() || v == "None")
            model[key] = Value(dflt);
    }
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
    // Names with "@" need category 11. The custom active characters are switched off while
    // marginnotes.tex is read, so that none of them acts inside it, and come back on last.
    return "\\catcode`\\@=11\n\\deactiv@tecustomch@rs\n\\input marginnotes.tex\n\\addtoeveryparhooks{\\parmkr}\n"
           "\\activ@tecustomch@rs\n";
}

// Each entry of props is name, description and value type in that order, though the description is
// written out before the name. Nothing is escaped here, so callers must pass text that is already
// valid XML.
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

std::string parsecol(std::string_view colour)
{
    // The size test keeps the unsigned length below from wrapping round: at least one character
    // must follow the "(", and the last one is dropped as the closing bracket. Anything without a
    // "(" gives black.
    const auto open = colour.find('(');
    if (open == std::string_view::npos || colour.size() < open + 2)
        return "0.000 0.000 0.000";
    std::vector<std::string> out;
    // "rgb(255,128,0)" gives "1.000 0.502 0.000". A part that is no number counts as 0, and values
    // above 255 are not cut back to 1.
    for (const auto& part : inkstave::split(colour.substr(open + 1, colour.size() - open - 2), ","))
        out.push_back(fixedDecimals(asfloat(part, 0) / 255, 3));
    return inkstave::join(out, " ");
}

std::string thumbTabsTex(TexModel& model)
{
    const int n = static_cast<int>(asfloat(model.text("thumbtabs/numtabs"), 0));
    std::vector<std::string> lines = {"\\NumTabs=" + std::to_string(n)};
    // Maps each book to its whole group, itself included: "RUT JON;MAT MRK" gives RUT the list
    // RUT, JON. A book named in two groups keeps the later one.
    std::map<std::string, std::vector<std::string>> groupOf;
    for (const auto& part : inkstave::split(model.text("thumbtabs/groups"), ";")) {
        const auto books = inkstave::splitWs(part);
        for (const auto& b : books)
            groupOf[b] = books;
    }
    std::map<std::string, int> tabs;
    int next = 1;
    const auto& codes = bookTables().bookcodes;
    const bool restart = model.at("thumbtabs/restart").isSet() && strToBool(model.at("thumbtabs/restart"));
    // The books of the multiple-book scope as the view gives them (those
    // with files, in order); the book list itself without a view.
    std::vector<std::string> books;
    auto* vm = dynamic_cast<ViewModel*>(&model.view());
    if (auto b = vm ? vm->getBooks(std::string("multiple")) : std::nullopt)
        books = std::move(*b);
    else
        books = inkstave::splitWs(model.text("project/booklist"));
    for (const auto& bk : books) {
        auto it = codes.find(bk);
        // Tabs go to books with a numeric code up to 85. An unknown book gets "C0", which fails
        // the digit test, and a code that starts with a digit but does not read as a number
        // becomes 999 and fails the limit.
        const std::string code = it == codes.end() ? "C0" : it->second;
        if (code.empty() || !std::isdigit(static_cast<unsigned char>(code[0])) || asfloat(code, 999) > 85)
            continue;
        // 0 means no tab yet. A book takes the number of the first member of its group that
        // already has one, even if other books stand between them.
        int tab = 0;
        if (auto g = groupOf.find(bk); g != groupOf.end())
            for (const auto& other : g->second)
                if (auto t = tabs.find(other); t != tabs.end()) {
                    tab = t->second;
                    break;
                }
        if (!tab) {
            // With 3 tabs GEN EXO LEV NUM get 1, 2, 3, 1; with EXO and LEV in one group they get
            // 1, 2, 2, 3. The restart at MAT acts only if MAT needs a new number, not when it
            // shares one. With n at 0 each new tab is number 1.
            if (next > n || (bk == "MAT" && restart))
                next = 1;
            tab = next++;
        }
        tabs[bk] = tab;
        lines.push_back("\\setthumbtab{" + bk + "}{" + std::to_string(tab) + "}");
    }
    lines.push_back("\\def\\tabBoxCol{" + parsecol(model.text("thumbtabs/background")) + "}");
    const double height = asfloat(model.text("thumbtabs/height"), 8.0),
                 length = asfloat(model.text("thumbtabs/length"), 15.0);
    const bool rotated = model.at("thumbtabs/rotate").isSet() && strToBool(model.at("thumbtabs/rotate"));
    const bool oddOnly = model.at("thumbtabs/tabsoddonly").isSet() && strToBool(model.at("thumbtabs/tabsoddonly"));
    lines.push_back("\\TabAutoRotatefalse");
    // The ending completes the name of a TeX switch, so rotated tabs give \TabRotationNormalfalse:
    // the switch is the reverse of the setting.
    lines.push_back(std::string("\\TabRotationNormal") + (rotated ? "false" : "true"));
    lines.push_back(std::string("\\TabsOddOnly") + (oddOnly ? "true" : "false"));
    if (rotated) {
        // Types 1 to 4 become t = 0 to 3. The odd and even switches are then false false, true
        // true, false true and true false. Height and length trade places below, since the tab
        // lies on its side.
        const int t = static_cast<int>(asfloat(model.text("thumbtabs/rotatetype"), 1)) - 1;
        lines.push_back(std::string("\\TabTopToEdgeOdd") + (t % 2 ? "true" : "false"));
        lines.push_back(std::string("\\TabTopToEdgeEven") + (t == 1 || t == 2 ? "true" : "false"));
        lines.push_back("\\tabwidth=" + fixedDecimals(height, 2) + "mm");
        lines.push_back("\\tabheight=" + fixedDecimals(length, 2) + "mm");
    } else {
        lines.push_back("\\tabheight=" + fixedDecimals(height, 2) + "mm");
        lines.push_back("\\tabwidth=" + fixedDecimals(length, 2) + "mm");
    }
    return inkstave::join(lines, "\n") + "\n";
}

// The end-of-book decoration hangs below its baseline (\vtop): a page kept
// on the line grid sets a box one line below the last one by its baseline,
// so a \vbox would stand its own space and decoration over that line.
std::string fancyBordersTex(TexModel& model)
{
    // One copy serves the whole job. The two \PageBorder lines differ only in width, the full
    // paper or the paper less the gutter, and their leading fields decide which TeX reads. The
    // decoration is loaded once into a box and copied at each book end.
    std::string head = filled(
        model, "% A border PDF is scaled to the page (or to the page less the binding gutter);\n"
               "% a border drawn for another page size is stretched to fit, so keep the\n"
               "% proportions of the page when designing one. Section-head and verse\n"
               "% decorations are scaled by their own settings (1000 = natural size).\n"
               "{fancy/pageborders}{fancy/pageborder}{fancy/pageborderfullpage}\\def\\PageBorder{{\"{fancy/"
               "pageborderpdf}\" width {paper/width} height {paper/height}}}\n"
               "{fancy/pageborders}{fancy/pageborder}{fancy/pagebordernfullpage_}\\def\\PageBorder{{\"{fancy/"
               "pageborderpdf}\" width {paper/pagegutter} height {paper/height}}}\n"
               "\n"
               "{fancy/endofbook}\\newbox\\decorationbox\n"
               "{fancy/endofbook}\\setbox\\decorationbox=\\hbox{{\\XeTeXpdffile \"{fancy/endofbookpdf}\"\\relax}}\n"
               "{fancy/endofbook}\\def\\zBookEndDecoration{{\\par\\nobreak\\vtop{{\\kern "
               "\\BookEndDecorationSkip\\centerline{{\\copy\\decorationbox}}}}}}\n"
               "{fancy/endofbook}\\def\\zautoBookEndDecoration{{\\iffilehasverses \\zBookEndDecoration\\fi}}\n"
               "\n");
    // %D% stays in the filled text and is replaced for each side below. \placesectionheadbox
    // builds its band anew only when \hsize has changed: scaled, refitted if wider than \hsize,
    // then centred. In the ayah lines "~" has category 12 and lowercase code 32, so \lowercase
    // turns it into a blank of category 12 instead of the usual 10.
    const std::string side = filled(
        model,
        "{fancy/sectionheader}{fancy/sectionborder}\\newbox\\sectionheadbox%D%\n"
        "{fancy/sectionheader}{fancy/sectionborder}\\newdimen\\sectionheadwd%D%\n"
        "{fancy/sectionheader}{fancy/sectionborder}\\def\\placesectionheadbox%D%{{%\n"
        "{fancy/sectionheader}{fancy/sectionborder}  \\ifdim\\sectionheadwd%D%=\\hsize\\else % a band for the "
        "column (or page) width the head stands in\n"
        "{fancy/sectionheader}{fancy/sectionborder}    \\global\\sectionheadwd%D%=\\hsize\n"
        "{fancy/sectionheader}{fancy/sectionborder}    \\global\\setbox\\sectionheadbox%D%=\\hbox{{\\XeTeXpdffile "
        "\"{fancy/sectionheaderpdf}\" scaled {fancy/sectionheaderscale} \\relax}}%\n"
        "{fancy/sectionheader}{fancy/sectionborder}    \\ifdim\\wd\\sectionheadbox%D%>\\hsize "
        "\\global\\setbox\\sectionheadbox%D%=\\hbox{{\\XeTeXpdffile \"{fancy/sectionheaderpdf}\" width "
        "\\hsize\\relax}}\\fi\n"
        "{fancy/sectionheader}{fancy/sectionborder}    \\global\\setbox\\sectionheadbox%D%=\\hbox to "
        "\\hsize{{\\hss\\box\\sectionheadbox%D%\\hss}}%\n"
        "{fancy/sectionheader}{fancy/sectionborder}  \\fi\n"
        "{fancy/sectionheader}{fancy/sectionborder}  \\BehindFirstLine\\sectionheadbox%D%"
        "{{{fancy/sectionheadershift}pt}}%\n"
        "{fancy/sectionheader}{fancy/sectionborder}}}\n"
        "{fancy/sectionheader}{fancy/sectionborder}\\sethook{{start}}{{s%D%}}{{\\placesectionheadbox}}\n"
        "{fancy/sectionheader}{fancy/sectionborder}\\sethook{{start}}{{s1%D%}}{{\\placesectionheadbox}}\n"
        "{fancy/sectionheader}{fancy/sectionborder}\\sethook{{start}}{{s2%D%}}{{\\placesectionheadbox}}\n"
        "%{fancy/sectionheader}{fancy/sectionborder}\\squashgridboxfalse\n"
        "\n"
        "{fancy/versedecoratorisfile}\\newbox\\versestarbox%D%\n"
        "{fancy/versedecoratorisfile}\\setbox\\versestarbox%D%=\\hbox{{\\XeTeXpdffile \"{fancy/versedecoratorpdf}\" "
        "scaled {fancy/versedecoratorscale} \\relax}}\n"
        "{fancy/versedecoratorisfile}\\def\\AdornVerseNumber%D%#1{{\\beginL\\rlap{{\\hbox to "
        "\\wd\\versestarbox%D%{{\\hfil #1\\hfil}}}}%\n"
        "{fancy/versedecoratorisfile}    \\raise {fancy/versedecoratorshift}pt\\copy\\versestarbox%D%\\endL}}\n"
        "{fancy/versedecoratorisayah}\\catcode`@=11\\catcode`-=11\\catcode`\\~=12\\lccode`\\~=32\\lowercase{{%\n"
        "{fancy/versedecoratorisayah} \\def\\vp #1\\vp*{{\\edef\\temp{{#1}}\\x@\\spl@tverses\\temp --\\relax\n"
        "{fancy/versedecoratorisayah}  \\ch@rstyle{{vp}}~\\plainv@rse\\ch@rstylepls{{vp}}*\\kern 2\\FontSizeUnit}}}}\n"
        "{fancy/versedecoratorisayah}\\catcode`@=12\\catcode`-=12\n"
        "{fancy/versedecoratorisayah}\\def\\AdornVerseNumber%D%#1{{\\hbox{{\\char\"06DD #1}}}}\n");
    // The measured reach of the border's art into the margins (the job's),
    // which the running heads keep clear of.
    if (model.has("fancy/pageborderinsettop_") && model.has("fancy/pageborderinsetbottom_"))
        head += filled(model, "{fancy/pageborders}{fancy/pageborder}\\PageBorderInsets{{{fancy/pageborderinsettop_}pt}}"
                              "{{{fancy/pageborderinsetbottom_}pt}}\n");
    // Each side of a diglot gets its own copy with names that end in its code, such as
    // \versestarboxL and \versestarboxR. A single text uses one empty code and so the bare names.
    std::vector<std::string> codes;
    if (model.asBool("_isDiglot")) {
        codes.push_back("L");
        for (const auto& d : model.diglots)
            codes.push_back(d.first);
    } else {
        codes.push_back("");
    }
    std::string out = head;
    for (const auto& c : codes)
        out += "\n" + inkstave::replaceAll(side, "%D%", c);
    return out + "\n";
}

std::string diglotTex(TexModel& model)
{
    // With no layout chosen the sides stand in order, L first: one further side R gives "LR". The
    // result is stored in the model because the \polyglotpages line reads it from there.
    if (model.text("document/diglotlayout").empty()) {
        std::string layout = "L";
        for (const auto& d : model.diglots)
            layout += d.first;
        model["document/diglotlayout"] = Value(layout);
    }
    // These lines set up the first side. The \should@xist lines must stand before "@" goes back to
    // category 12, where TeX would end the command's name at that sign.
    const char* common =
        "\\def\\DiglotLFraction{{{poly/fraction}}}\n"
        "\\addToSideHooks{{{s_}}}{{\\RTL{document/ifrtl}}}\n"
        "{notes/includefootnotes}\\expandafter\\def\\csname f{s_}:properties\\endcsname{{nonpublishable}}\n"
        "{notes/includexrefs}\\expandafter\\def\\csname x{s_}:properties\\endcsname{{nonpublishable}}\n"
        "\\let\\language{s_}=\\langund\n"
        "\\should@xist{{}}{{f{s_}}}\n"
        "\\should@xist{{}}{{x{s_}}}\n"
        "\\catcode `@=12\n"
        "\\polyglotpages{{{document/diglotlayout}}}\n"
        "\\def\\DiglotCaptions{{{diglotcaptions_}}}";
    if (!model.has("diglotcaptions_"))
        model["diglotcaptions_"] = Value("");
    auto fill = [&](const char* templ, const TexModel* side, const std::string& code) {
        std::vector<std::string> out;
        for (const auto& line : inkstave::split(templ, "\n"))
            out.push_back(model.fillLine(line, side, code));
        return inkstave::join(out, "\n");
    };
    // Each side breaks its lines by its own language (a Chinese side between
    // its characters beside a text set by its spaces): the engine's
    // line-breaking language is set where a side's text begins. The name is
    // taken as a language tag (letters, digits, "-" and "_").
    auto breakLocaleHook = [](const TexModel& m, const std::string& code) {
        // The hook is written even when the setting is off: its empty locale then undoes what
        // another side's hook has set. If the setting is on but no character passes the filter,
        // "G" stands in, so that breaking is not switched off. The skip, which lets a line stretch
        // at these breaks, is left out for an empty locale.
        std::string locale;
        if (m.asBool("document/iflinebreakon")) {
            for (char c : m.text("document/linebreaklocale"))
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                    locale += c;
            if (locale.empty())
                locale = "G";
        }
        return "\n\\addToSideHooks{" + code + "}{\\XeTeXlinebreaklocale \"" + locale + "\"" +
               (locale.empty() ? "" : "\\XeTeXlinebreakskip=0pt plus 0.1em") + "\\relax}";
    };
    std::string res = "\n" + fill(common, &model, "L") + breakLocaleHook(model, "L");
    for (const auto& [code, side] : model.diglots) {
        (*side)["isNotR_"] = Value(code == "R" ? "%" : "");
        // (Bindings are captured by name: clang 14 captures no structured binding.)
        auto fontLine = [&, &code = code, &side = side](const char* name, const char* key, bool script) {
            // For side R this gives a line such as \def\regularR{"..."}, with the font name and
            // the script, where one is wanted, escaped inside a single pair of quotes.
            return "\\def\\" + std::string(name) + code + "{\"" + texescape(side->text(key)) +
                   (script ? texescape(side->text("document/script")) : std::string()) + "\"}";
        };
        // The modifications sheet is named last, so that its settings can override those of the
        // sheets before it.
        std::string part = "% Setup Diglot {s_}\n"
                           "{diglot[project/ifusecustomsty]}\\stylesheet{s_}{{{diglot[/customsty]}}}\n"
                           "\\stylesheet{s_}{{{diglot[/quiresetsty]}}} % Right side (secondary) styles\n"
                           "{diglot[project/ifusemodssty]}\\stylesheet{s_}{{{diglot[/modssty]}}} % "
                           "Right-side/Diglot Secondary stylesheet override settings\n"
                           "\\def\\Diglot{s_}Fraction{{{diglot[poly/fraction]}}}\n"
                           "\\addToSideHooks{{{s_}}}{{\\RTL{diglot[document/ifrtl]}}}";
        res += "\n" + fill(part.c_str(), side, code) + breakLocaleHook(*side, code);
        for (const auto& l :
             {fontLine("regular", "document/fontregular", true), fontLine("bold", "document/fontbold", false),
              fontLine("italic", "document/fontitalic", true), fontLine("bolditalic", "document/fontbolditalic", true)})
            res += "\n" + l;
        res += "\n" + fill("\\FontSizeUnit{s_}={diglot[paper/fontfactor]}pt\n"
                           "%\\RTL{s_}{diglot[document/ifrtl]}\n"
                           "\\def\\LineSpacingFactor{s_}{{{diglot[paragraph/linespacingfactor]}}}\n"
                           "\\def\\AfterChapterSpaceFactor{s_}{{{diglot[texpert/afterchapterspace]}}}\n"
                           "\\def\\AfterVerseSpaceFactor{s_}{{{diglot[texpert/afterversespace]}}}\n"
                           "\\IndentUnit{s_}={diglot[document/indentunit]}in",
                           side, code);
        // \newskip must allocate the register before it can be set. Stretch and shrink get four
        // decimals, so 0.05 becomes "0.0500em"; text that is no number gives 0.
        res += "\n\\newskip\\intercharskip" + code + " \\intercharskip" + code + "=0pt plus " +
               fixedDecimals(asfloat(side->text("document/letterstretch"), 0), 4) + "em minus " +
               fixedDecimals(asfloat(side->text("document/lettershrink"), 0), 4) + "em";
        // \makeatletter opens the stretch in which names with "@" work, and it lasts until
        // \makeatother at the end of the side's block. \newlanguage comes last so that this side's
        // own language is current when the hyphenation file is read.
        res +=
            "\n" +
            fill(
                "\\def\\intercharspace{s_}{{\\leavevmode\\nobreak\\hskip\\intercharskip{s_}}}\n"
                "\\addToSideHooks{{{s_}}}{{\\XeTeXinterchartokenstate={diglot[document/letterspace]}}}\n"
                "{diglot[project/interlinear]}\\expandafter\\def\\csname "
                "complex-rb\\endcsname{{\\ruby{diglot[project/ruby]}{{rb}}{{gloss}}}}\n"
                "{diglot[document/ifdiglotcolour]}\\SetDiglotBGColour{{{s_}}}{{{diglot[document/diglotcolour]}}}{{}}\n"
                "{diglot[notes/includefootnotes]}\\expandafter\\def\\csname "
                "f{s_}:properties\\endcsname{{nonpublishable}}\n"
                "{diglot[notes/includexrefs]}\\expandafter\\def\\csname x{s_}:properties\\endcsname{{nonpublishable}}\n"
                "\\makeatletter\n"
                "\\should@xist{{}}{{f{s_}}}\n"
                "\\should@xist{{}}{{x{s_}}}\n"
                "\\newlanguage\\language{s_} \\language\\language{s_}",
                side, code);
        // The file is read only if both settings hold no text. \liter@lspecials comes before the
        // path so that special characters in it are plain, and the group ends that effect.
        if (side->text("paragraph/ifhavehyphenate").empty() && side->text("paragraph/ifhyphenate").empty())
            // (the file the test above looks for: beside the configurations)
            res += "\n\\bgroup\\liter@lspecials\\input \"" + texescape(side->text("/hyphenpath")) + "\" \\egroup";
        // The same two characters enclose the definitions below, so one inside the user's text
        // would open or close a group there.
        auto strip = [](std::string t) {
            for (const char* g : {"\uFDEE", "\uFDEF"})
                t = inkstave::replaceAll(t, g, "");
            return t;
        };
        res += "\n\\catcode\"FDEE=1 \\catcode\"FDEF=2";
        res += "\n\\def\\zcopyright" + code + "\uFDEE" + strip(side->text("project/copyright")) + "\uFDEF";
        res += "\n\\def\\zlicense" + code + "\uFDEE" + strip(side->text("project/license")) + "\uFDEF";
        res += "\n\\makeatother";
    }
    return res + "\n";
}

std::string pdfHexString(std::string_view utf8)
{
    // FEFF tells a PDF reader that the string is UTF-16 with the high byte first. "A" gives
    // <FEFF0041>, and an empty text gives <FEFF>.
    std::string out = "<FEFF";
    char buf[8];
    for (char32_t c : inkstave::toU32(utf8)) {
        if (c >= 0x10000) {
            // Beyond U+FFFF a character takes two units. For U+1F600 v is 0xF600: its upper ten
            // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00. The first is added here,
            // the second by the line after the branch.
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
    // htmlprotect must run first, or it would escape the "&" of the references written here. They
    // replace characters that mean something to TeX or, as brackets and the backslash do, to the
    // PDF string around the metadata: "50% (a)" becomes "50&#37; &#40;a&#41;". The bytes of a
    // multi-byte character match no case and are copied.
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

namespace {

bool isX4(const std::string& format)
{
    // These formats lead to PDF/X-4, any other, such as Gray, to PDF/X-1a. The empty format is
    // treated as Screen.
    return format.empty() || format == "Screen" || format == "Transparent" || format == "Digital";
}

} // namespace

ColourProfile colourProfileFor(const std::string& format)
{
    // Profiles come from the system's colour packages (see scripts/packages.txt).
    static const char* const dirs[] = {"/usr/share/color/icc/ghostscript", "/usr/share/color/icc",
                                       "/usr/share/color/icc/colord"};
    std::vector<const char*> names;
    // Four components, CMYK, unless a branch lowers it. Transparent counts as PDF/X-4 but still
    // takes a CMYK profile.
    int comps = 4;
    if (format.empty() || format == "Screen" || format == "Digital") {
        names = {"srgb.icc", "sRGB.icc"};
        comps = 3;
    } else if (format == "Gray") {
        names = {"default_gray.icc", "sgray.icc", "Gray.icc"};
        comps = 1;
    } else {
        names = {"default_cmyk.icc", "ps_cmyk.icc"};
    }
    std::error_code ec;
    // The directory counts before the name: all names are tried in one directory before the next
    // is looked at. With an error code is_regular_file does not throw, so a directory that cannot
    // be read is passed over.
    for (const char* d : dirs)
        for (const char* n : names) {
            const fs::path p = fs::path(d) / n;
            if (fs::is_regular_file(p, ec))
                return {p.generic_string(), comps};
        }
    return {};
}

int pdfVersionFor(const std::string& format, int asked)
{
    // Versions are written times ten. PDF/X-4 needs at least 1.6, so 15 rises to 16 and 17 stays;
    // the PDF/X-1a formats stop at 1.4, so 17 falls to 14 and 13 stays.
    return isX4(format) ? std::max(asked, 16) : std::min(asked, 14);
}

std::string pdfOutputTex(TexModel& model)
{
    std::string format = model.text("snippets/pdfoutput");
    if (format.empty())
        format = "Screen";
    const bool x4 = isX4(format);
    const std::string pdfx = x4 ? "/GTS_PDFXVersion(PDF/X-4)%\n"
                                : "/GTS_PDFXVersion(PDF/X-1a:2003)%\n/GTS_PDFXConformance(PDF/X-1a:2003)%\n";
    // The output profile is the installed one of the format's kind; without
    // one the file names no output intent rather than a missing profile.
    const ColourProfile profile = colourProfileFor(format);
    // Kept in the model because the \special that embeds the profile reads the path from there.
    if (!profile.path.empty())
        model["/iccfpath"] = Value(profile.path);
    const std::string title = model.text("document/title"), subject = model.text("document/subject"),
                      author = model.text("document/author"), cfg = model.text("config/name");
    // Only the exact text "true" counts. The leading blank lets the entry follow the metadata
    // reference directly.
    const std::string viewprefs =
        model.text("cover/rtlbookbinding") == "true" ? " /ViewerPreferences <</Direction /R2L>>" : "";

    // Between its marker lines: what a PDF holds once (its information,
    // colour profile and metadata), which parts of a job typeset apart
    // leave to the first.
    std::string s = "\n" + std::string(kDocumentSpecialsBegin) +
                    "\n\\bgroup\n\\catcode`\\#=12 \n\\catcode`\\@=11 \\catcode`\\^^M=10 "
                    "\\activ@tecustomch@rs\\deactiv@tecustomch@rs\n";
    // User texts go in as hexadecimal strings, which neither TeX nor the PDF
    // string syntax can misread.
    // The document information and the metadata stream name one creator and
    // one PDF/X level; a PDF/A identification only where the file's version
    // allows one (1.4, the PDF/X-1a formats).
    const std::string creator = "Quireset " + model.text("/quireset_gitversion") + " (" + cfg + ")";
    const std::string level = x4 ? "PDF/X-4" : "PDF/X-1a:2003";
    // The "%" at the line ends keeps TeX from turning those breaks into blanks inside the
    // dictionary.
    s += "\\special{pdf:docinfo<<\n/Title" + pdfHexString(title) + "%\n/Subject" + pdfHexString(subject) +
         "%\n/Author" + pdfHexString(author) + "%\n/Creator" + pdfHexString(creator) +
         "%\n/CreationDate(D:" + model.text("pdfdate_") + ")%\n/ModDate(D:" + model.text("pdfdate_") +
         ")%\n/Producer(XeTeX)%\n/Trapped /False\n" + pdfx + ">> }\n";
    s += "\\message{snippet 1}%\n";
    // The profile becomes the object @OBJCVR, with /N as its number of colour components. The
    // output intents point to that object, so they are written under the same test.
    if (!profile.path.empty()) {
        s += "\\special{pdf:fstream @OBJCVR (" + model.text("/iccfpath") + ")}\n";
        s += "\\special{pdf:put @OBJCVR <</N " + std::to_string(profile.components) + ">>}\n";
        s += "%\\special{pdf:close @OBJCVR}\n";
    }
    // Opens a PDF string in round brackets that runs to the ")" after the xpacket line. An
    // unpaired bracket between them would upset it, so the texts go through xmpProtect. Its
    // "&#...;" references rely on "#" having category 12, set at the start of the group.
    s += "\\special{pdf:stream @OBJCMR (\n";
    const std::string xa = xmpProtect(author), xt = xmpProtect(title), xs = xmpProtect(subject),
                      xc = xmpProtect(creator), date = xmpProtect(model.text("xmpdate_"));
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
    // PDF/A wants metadata properties outside its predefined schemas described in the file itself,
    // hence these declarations before the properties are used.
    s += schemaEntry("http://ns.adobe.com/pdf/1.3/", "pdf", "Adobe PDF Schema",
                     {{{"Trapped", "Trapped property", "Boolean"}}});
    s += schemaEntry("http://ns.adobe.com/xap/1.0/mm/", "xmpMM", "XMP Media Management Schema",
                     {{{"InstanceID", "UUID based identifier for specific incarnation of a document", "URI"}}});
    s += schemaEntry("http://www.aiim.org/pdfa/ns/id/", "pdfaid", "PDF/A ID Schema",
                     {{{"part", "Part of PDF/A standard", "Integer"},
                       {"amd", "Amendment of PDF/A standard", "Text"},
                       {"conformance", "Conformance level of PDF/A standard", "Text"},
                       {"GTS_PDFXVersion", "PDF/X version", "Text"}}});
    // One date serves for creation, change and metadata. Title and description sit in rdf:Alt
    // because they may have versions by language, the author in rdf:Seq, an ordered list. Only the
    // PDF/X-1a formats add the PDF/A identification, part 1 with conformance B.
    s += "        </rdf:Bag>\n"
         "      </pdfaExtension:schemas>\n"
         "    </rdf:Description>\n"
         "    <rdf:Description rdf:about=\"\">\n"
         "      <dc:creator>\n        <rdf:Seq>\n          <rdf:li>" +
         xa +
         "</rdf:li>\n        </rdf:Seq>\n      </dc:creator>\n"
         "      <xmp:CreateDate>" +
         date + "</xmp:CreateDate>\n      <xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n      <xmp:MetadataDate>" +
         date + "</xmp:MetadataDate>\n      <xmp:CreatorTool>" + xc +
         "</xmp:CreatorTool>\n"
         "      <xmpMM:DocumentID>uuid:5589311-bbc3-4ac7-9aaf-fc8ab4739b3c</xmpMM:DocumentID>\n"
         "      <xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n"
         "      <xmpMM:VersionID>1</xmpMM:VersionID>\n"
         "      <pdfxid:GTS_PDFXVersion>" +
         level +
         "</pdfxid:GTS_PDFXVersion>\n"
         "      <dc:title>\n        <rdf:Alt>\n          <rdf:li xml:lang=\"x-default\">" +
         xt +
         "</rdf:li>\n        </rdf:Alt>\n      </dc:title>\n"
         "      <dc:description>\n        <rdf:Alt>\n          <rdf:li xml:lang=\"x-default\">" +
         xs +
         "</rdf:li>\n        </rdf:Alt>\n      </dc:description>\n"
         "      <pdf:Producer>XeTeX</pdf:Producer>\n"
         "      <pdf:Trapped>False</pdf:Trapped>\n" +
         std::string(x4 ? ""
                        : "      <pdfaid:part>1</pdfaid:part>\n      <pdfaid:conformance>B</pdfaid:conformance>\n") +
         "    </rdf:Description>\n"
         "  </rdf:RDF>\n"
         "</x:xmpmeta>\n";
    s += "<?xpacket end=\"w\"?>)}\n";
    // Marks the stream as XML metadata; the /Metadata entry below makes it that of the whole
    // document.
    s += "\\special{pdf:put @OBJCMR <</Type /Metadata /Subtype /XML>>}\n";
    // A template for one output intent, with {S} left open for its kind. PDF/X-4 files get one
    // intent and PDF/X-1a files a second one for PDF/A; the two share the profile object and
    // differ only in the /S entry.
    std::string intent = "/Type/OutputIntent\n{S}\n/OutputCondition (An Unknown print device)\n"
                         "/OutputConditionIdentifier (Custom)\n/Info (Boilerplate null output intent)\n"
                         "/DestOutputProfile @OBJCVR\n/RegistryName (" +
                         std::string(kRegistry) + ")\n";
    s += "\\special{pdf:docview <<\n/Metadata @OBJCMR" + viewprefs + "\n";
    // For PDF/X-1a the ">> <<" closes the first dictionary and opens the second within the same
    // array.
    if (!profile.path.empty())
        s += "/OutputIntents [ <<\n" + inkstave::replaceAll(intent, "{S}", "/S/GTS_PDFX") +
             (x4 ? "" : ">> <<\n" + inkstave::replaceAll(intent, "{S}", "/S/GTS_PDFA1")) + ">> ]\n";
    s += ">>}\n";
    // \egroup ends the category changes made for the block. After the end marker "#" is set to 6
    // and "@" to 11, and the custom characters are made active again for the TeX that follows.
    s += "\\egroup\n" + std::string(kDocumentSpecialsEnd) + "\n\\catcode`\\#=6\\catcode`\\@=11 \\activ@tecustomch@rs\n";
    // PDF/X-1a permits no actions in the file, so they are turned off for it.
    if (!x4)
        s += "\\Actionsfalse\n";
    // The setting must be present, true as a flag and not the text "False". XeTeX then stores the
    // source text beside the glyphs, which helps copying and searching.
    if (model.asBool("document/printarchive") && model.at("document/printarchive").isSet() &&
        model.text("document/printarchive") != "False")
        s += "\\XeTeXgenerateactualtext=1\n";
    return s + "\n";
}

int snippetOrder(std::string_view key)
{
    // The colophon gets 10 and every other key 0, unknown ones included.
    return key == "snippets/colophon" ? 10 : 0;
}

// A key without a builder gives an empty text, not an error. grid, diglotTex and pdfOutputTex can
// write to the model, so a value read after such a call may differ from one read before it.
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
    if (key == "snippets/diglot")
        return diglotTex(model);
    if (key == "snippets/thumbtabs")
        return thumbTabsTex(model);
    if (key == "snippets/fancyborders")
        return fancyBordersTex(model);
    return {};
}

} // namespace qs
