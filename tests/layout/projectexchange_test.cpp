// Moving work between machines, on real prints of a copy of the sample: a
// project archive made by the program unpacks into a new tree and prints
// the same PDF; a PDF printed with its settings gives its configuration back
// through the settings import; a library bundle of our own (made from the
// sample's books as USX) imports as a project that prints.
#include "../core/tempdir.h"
#include "../support/zipmaker.h"
#include "core/project.h"
#include "core/vaultry.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "layout/pdf/procpdf.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "services/files/pdfconfig.h"
#include "services/files/runner.h"
#include "services/ini.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using qs::Value;

namespace {

// The source of the copies. Tests read from it and write to a Tree's temporary folder, so that one
// test cannot change what the next one starts from.
const fs::path kSample = fs::path(QS_DATADIR) / "sample" / "BSB";

// A project tree in a temporary folder, with a home folder beside it, for running the real
// program. Tests that start without the sample bring their project in as an archive or a bundle.
struct Tree {
    qs::testing::TempDir tmp;
    // Initialised from tmp, so it must stay declared after it.
    fs::path root = tmp.path / "tree";
    explicit Tree(bool withSample = true)
    {
        fs::create_directories(root);
        fs::create_directories(tmp.path / "home");
        if (withSample)
            fs::copy(kSample, root / "BSB", fs::copy_options::recursive);
    }
    // The tree is a parameter so that a test can print into a second tree with the same home
    // folder. The call returns when the program has ended, with its status and output.
    qs::RunResult run(std::vector<std::string> args, const fs::path& treeRoot) const
    {
        // The program and the tree go in front of the test's own arguments: {"-P", "BSB"} becomes
        // quireset -p <treeRoot> -P BSB.
        args.insert(args.begin(), {std::string(QS_BINDIR) + "/src/app/quireset", "-p", treeRoot.string()});
        qs::RunOptions o;
        o.cwd = tmp.path;
        // A home folder of its own keeps the settings of whoever runs the tests out of the result.
        o.env["HOME"] = (tmp.path / "home").string();
        // Error output is merged into the text, so a failed check that prints r.output shows the
        // messages too.
        o.errors = qs::RunOptions::Errors::Merge;
        return qs::call(args, o);
    }
    qs::RunResult run(std::vector<std::string> args) const { return run(std::move(args), root); }
    // Changes one option of the sample's Default configuration by reading the file and writing it
    // back. It needs a tree with the sample, and it has effect on runs started afterwards.
    void setInConfig(const std::string& section, const std::string& option, const std::string& value) const
    {
        const fs::path f = root / "BSB/shared/quireset/Default/quireset.cfg";
        qs::IniFile c;
        c.readFile(f);
        c.set(section, option, value);
        c.write(f);
    }
};

std::string pdftext(const fs::path& pdf)
{
    // The "-" sends the text to standard output, and -layout keeps the arrangement on the page, so
    // a moved column shows up as a difference.
    return qs::call({"pdftotext", "-layout", pdf.string(), "-"}).output;
}

int pages(const fs::path& pdf)
{
    const std::string info = qs::call({"pdfinfo", pdf.string()}).output;
    const auto at = info.find("Pages:");
    // "Pages:" has 6 characters; std::stoi skips the blanks after it and stops at the end of the
    // line. Output without that line gives -1.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

} // namespace

TEST(ProjectExchange, ArchiveUnpacksIntoANewTreeAndPrintsTheSame)
{
    Tree t;
    // One book keeps the print short, and its code becomes part of the names of the PDF and the
    // TeX file, which the checks below spell out.
    t.setInConfig("project", "booklist", "JON");
    t.setInConfig("config", "pwd", "c2VjcmV0ZGlnZXN0"); // locked: the digest stays home
    // This print in the first tree is the reference for the one made from the archive.
    auto r = t.run({"-P", "BSB"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf1 = t.root / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf1));

    r = t.run({"-A", "createArchive", "BSB"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path zip = t.root / "BSB/local/quireset/Default/quiresetArchive.zip";
    ASSERT_TRUE(fs::exists(zip)) << r.output;
    qs::ZipArchive z(zip);
    const auto names = z.namelist();
    // Matches whole member names, letter case included. They start with the project's folder and
    // use forward slashes.
    auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("BSB/32JONBSB.SFM"));
    EXPECT_TRUE(has("BSB/shared/quireset/Default/quireset.cfg"));
    EXPECT_TRUE(has("BSB/shared/quireset/Default/quireset.sty"));
    EXPECT_TRUE(has("BSB/Settings.xml"));
    EXPECT_TRUE(has("BSB/runtex.sh"));
    EXPECT_TRUE(has("BSB/runtex.txt"));
    EXPECT_TRUE(has("BSB/fonts.conf"));
    EXPECT_TRUE(has("BSB/src/versanto2.tex"));
    // (every file of the macro layer, which runtex.sh finds there)
    for (const auto& e : fs::directory_iterator(fs::path(QS_DATADIR) / "qsx2pdf"))
        if (e.path().extension() == ".tex")
            EXPECT_TRUE(has("BSB/src/" + e.path().filename().string())) << e.path();
    EXPECT_TRUE(has("BSB/local/quireset/Default/BSB_Default_JON_quir.tex"));
    // The option itself must be gone, not just its value, so the search is for its name.
    EXPECT_EQ(z.read("BSB/shared/quireset/Default/quireset.cfg").find("pwd"), std::string::npos);
    const std::string sh = z.read("BSB/runtex.sh");
    // The first line with its line feed is exactly 10 characters long; a carriage return or
    // anything put in front of it would fail here.
    EXPECT_EQ(sh.substr(0, 10), "#!/bin/sh\n");
    // The script goes to the print folder with a relative path, so it depends on being started in
    // the project's folder.
    EXPECT_NE(sh.find("cd 'local/quireset/Default'"), std::string::npos) << sh;
    EXPECT_NE(sh.find("xetex 'BSB_Default_JON_quir.tex'"), std::string::npos) << sh;
    {
        // Made on Unix, executable.
        int err = 0;
        // Opened with libzip itself to get at the attributes that tell the system and the file
        // mode.
        zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY, &err);
        ASSERT_NE(za, nullptr);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(za, zip_name_locate(za, "BSB/runtex.sh", 0), 0, &opsys, &attr);
        // Closes the archive without writing anything to it.
        zip_discard(za);
        EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
        // For a member made on Unix the upper 16 bits hold the file mode. The mask drops the file
        // type, so 0100755 becomes 0755.
        EXPECT_EQ((attr >> 16) & 0777, 0755u);
    }

    // A new tree: the archive named as the project argument is unpacked and
    // printed there.
    const fs::path tree2 = t.tmp.path / "tree2";
    fs::create_directories(tree2);
    // The copy lies outside both trees, and the second tree starts empty, so what is printed there
    // can come only from the archive.
    const fs::path named = t.tmp.path / "BSB-DefaultQuiresetArchive.zip";
    fs::copy_file(zip, named);
    r = t.run({"-P", named.string()}, tree2);
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf2 = tree2 / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf2)) << r.output;
    // Page count and text are compared, not the bytes: PDF files usually carry a creation date and
    // an identifier that differ from run to run.
    EXPECT_EQ(pages(pdf2), pages(pdf1));
    EXPECT_EQ(pdftext(pdf2), pdftext(pdf1));
}

// A diglot's archive carries the secondary project, the page border the
// program supplies and the fonts the print used; unpacked into a tree
// without the secondary project it prints the same.
TEST(ProjectExchange, DiglotArchiveCarriesItsSecondaryTextAndPrintsTheSame)
{
    Tree t;
    // The secondary project is the same sample under another folder name, so its book files still
    // have BSB in their names.
    fs::copy(kSample, t.root / "SEC", fs::copy_options::recursive);
    t.setInConfig("project", "booklist", "JON");
    t.setInConfig("document", "ifdiglot", "True");
    t.setInConfig("notes", "includefootnotes", "False");
    t.setInConfig("notes", "includexrefs", "False");
    t.setInConfig("fancy", "enableornaments", "True");
    t.setInConfig("fancy", "pageborders", "True");
    // The two sections stand for the two texts. The second one names the project and the
    // configuration it is taken from, which is how the archive gets to know of SEC.
    t.setInConfig("diglot_L", "code", "L");
    t.setInConfig("diglot_R", "code", "R");
    t.setInConfig("diglot_R", "projectid", "SEC");
    t.setInConfig("diglot_R", "config", "Default");
    auto r = t.run({"-P", "BSB"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf1 = t.root / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf1)) << r.output;

    r = t.run({"-A", "createArchive", "BSB"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path zip = t.root / "BSB/local/quireset/Default/quiresetArchive.zip";
    qs::ZipArchive z(zip);
    const auto names = z.namelist();
    auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("SEC/32JONBSB.SFM"));
    // Of the secondary project's books just the printed one is carried: Jonah is there, Ruth is
    // not.
    EXPECT_FALSE(has("SEC/08RUTBSB.SFM"));
    EXPECT_TRUE(has("SEC/Settings.xml"));
    EXPECT_TRUE(has("SEC/shared/quireset/Default/quireset.cfg"));
    EXPECT_TRUE(has("BSB/shared/quireset/A5 page border.pdf"));
    EXPECT_TRUE(has("BSB/local/quireset/BSB_Default_JON_quir.pdf")); // the last print
    // The fonts the print used, as its XDV file names them.
    bool fonts = false;
    // rfind with position 0 matches at the start alone, so this asks for a member below the fonts
    // folder that has Liberation in its name. One such member is enough.
    for (const auto& n : names)
        fonts = fonts ||
                (n.rfind("BSB/local/quireset/Default/fonts/", 0) == 0 && n.find("Liberation") != std::string::npos);
    EXPECT_TRUE(fonts);

    const fs::path tree2 = t.tmp.path / "tree2";
    fs::create_directories(tree2);
    const fs::path named = t.tmp.path / "BSB-DefaultQuiresetArchive.zip";
    fs::copy_file(zip, named);
    r = t.run({"-P", named.string()}, tree2);
    ASSERT_EQ(r.status, 0) << r.output;
    // The second tree had no SEC folder, so this one was unpacked from the archive.
    EXPECT_TRUE(fs::exists(tree2 / "SEC/32JONBSB.SFM"));
    const fs::path pdf2 = tree2 / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf2)) << r.output;
    EXPECT_EQ(pages(pdf2), pages(pdf1));
    EXPECT_EQ(pdftext(pdf2), pdftext(pdf1));
    // Without the variable nothing is copied, and the test does not depend on it.
    if (const char* keep = std::getenv("QS_KEEP_PDF")) // to look at the pages
        fs::copy_file(pdf2, fs::path(keep) / "diglot-from-archive.pdf", fs::copy_options::overwrite_existing);
}

// The archive's own run script prints where it is unpacked, with the page
// border the program supplies (the archived TeX file names it where the
// archive puts it).
TEST(ProjectExchange, RunScriptOfAnArchivePrintsWithItsDecorations)
{
    Tree t;
    t.setInConfig("project", "booklist", "JON");
    t.setInConfig("fancy", "enableornaments", "True");
    t.setInConfig("fancy", "pageborders", "True");
    t.setInConfig("fancy", "pagebordertype", "pdf");
    // No print comes before this: the archive command alone has to provide the TeX file that is
    // read below.
    auto r = t.run({"-A", "createArchive", "BSB"});
    ASSERT_EQ(r.status, 0) << r.output;
    qs::ZipArchive z(t.root / "BSB/local/quireset/Default/quiresetArchive.zip");
    EXPECT_TRUE(z.contains("BSB/shared/quireset/A5 page border.pdf"));
    const fs::path there = t.tmp.path / "elsewhere";
    z.extractall(there);
    const std::string tex = qs::readFileBytes(there / "BSB/local/quireset/Default/BSB_Default_JON_quir.tex");
    // The print folder local/quireset/Default lies three levels below the project, so ../../../
    // leads back to it and on to the border in shared/quireset.
    EXPECT_NE(tex.find("\\def\\PageBorder{\"../../../shared/quireset/A5 page border.pdf\""), std::string::npos);
    qs::RunOptions o;
    // The script's own cd is relative to this folder.
    o.cwd = there / "BSB";
    o.env["HOME"] = (t.tmp.path / "home").string();
    o.errors = qs::RunOptions::Errors::Merge;
    r = qs::call({"sh", "runtex.sh"}, o);
    // On failure the last 3000 characters are shown. The comparison keeps the unsigned subtraction
    // from wrapping when the output is shorter; with 5000 characters the text starts at 2000.
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_EQ(r.output.find("Unable to load picture"), std::string::npos);
    // The script leaves its PDF in the print folder, while a print by the program delivers it one
    // folder higher.
    const fs::path pdf = there / "BSB/local/quireset/Default/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_GT(pages(pdf), 0);
    // The name of the city comes from the text of Jonah, so finding it shows that the book was set
    // and not just an empty page.
    EXPECT_NE(pdftext(pdf).find("Nineveh"), std::string::npos);
}

// An archive received from someone else runs none of its TeX at the first
// print: not its hyphenation file, not the position files and the copy of
// the macros it leaves in the print folder, not its TeX additions (their
// switches on); the print reads the list's words and prints, in a tree
// under a folder whose name TeX's file search reads as its own too.
TEST(ProjectExchange, ReceivedArchiveRunsNoTexOfItsOwn)
{
    for (const std::string place : {"tree", "My Bibles!/tree"}) {
        SCOPED_TRACE(place);
        // This tree's own root stays empty. The archive goes to the separate root below, whose
        // path holds the place under test, and that one is passed to run.
        Tree t(false);
        const fs::path root = t.tmp.path / place;
        fs::create_directories(root);
        // Each route would leave a file behind, and read one from outside.
        const std::string secret = (t.tmp.path / "secret.txt").string();
        qs::writeFileAtomic(secret, "SECRET-LINE\n");
        // TeX code that shows whether it was run and by which route: runs("toc") would leave
        // ran-toc.txt, and if it could open the text file outside the tree it would write the line
        // with LEAKED in front to the log.
        auto runs = [&](const std::string& route) {
            return "\\immediate\\openout8=ran-" + route +
                   ".txt \\immediate\\write8{x}\\immediate\\closeout8 "
                   "\\immediate\\openin9=\"" +
                   secret +
                   "\" \\ifeof9\\else\\immediate\\read9 to\\x "
                   "\\immediate\\write16{LEAKED \\x}\\fi\n";
        };
        std::vector<qs::testing::ZipMember> members;
        for (const auto& e : fs::recursive_directory_iterator(kSample))
            if (e.is_regular_file()) {
                const std::string rel = e.path().lexically_relative(kSample).generic_string();
                std::string bytes = qs::readFileBytes(e.path());
                // Jonah alone is printed and both switches for TeX additions are on, so the
                // additions would run if the switches were kept as they arrive. The replacements
                // look for the exact text of the sample's configuration; if that changes they do
                // nothing, and the PDF gets another name than the one expected below.
                if (rel == "shared/quireset/Default/quireset.cfg")
                    bytes = "[DEFAULT]\nifusepremodstex = True\n" +
                            inkstave::replaceAll(
                                inkstave::replaceAll(bytes, "booklist = RUT JON MRK PHM JUD", "booklist = JON"),
                                "[project]\n", "[project]\nifusemodstex = True\n");
                members.push_back({"BSB/" + rel, bytes});
            }
        const std::string print = "BSB/local/quireset/Default/";
        // A proper word list with code after it: the print has to take the words and leave the
        // rest.
        members.push_back({"BSB/shared/quireset/hyphen-BSB.tex", "\\hyphenation{\nab-so-lute\n}\n" + runs("hyphen")});
        for (const char* ext : {"picpages", "cutouts", "notepages", "xrpos", "marginnotes", "mnpos", "toc", "runs"})
            members.push_back({print + "BSB_Default_JON_quir." + ext, runs(ext)});
        // The \end would stop TeX at once, so if this copy were read in place of the program's
        // macros there would be no text in the PDF.
        members.push_back({print + "versanto2.tex", runs("macros") + "\\end\n"});
        members.push_back({"BSB/shared/quireset/Default/quireset-mods.tex", runs("mods")});
        members.push_back({"BSB/shared/quireset/Default/quireset-premods.tex", runs("premods")});
        const fs::path zip = t.tmp.path / "BSB-DefaultQuiresetArchive.zip";
        ASSERT_TRUE(qs::testing::writeZip(zip, members));

        const auto r = t.run({"-P", zip.string()}, root);
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path printdir = root / "BSB/local/quireset/Default";
        const fs::path pdf = root / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
        ASSERT_TRUE(fs::exists(pdf));
        EXPECT_NE(pdftext(pdf).find("Nineveh"), std::string::npos);
        // The whole tree is searched, since the place of a written file depends on the folder TeX
        // runs in.
        for (const auto& e : fs::recursive_directory_iterator(root))
            EXPECT_EQ(e.path().filename().string().rfind("ran-", 0), std::string::npos) << e.path();
        const std::string log = qs::readFileBytes(printdir / "BSB_Default_JON_quir.log");
        EXPECT_EQ(log.find("LEAKED"), std::string::npos);
        EXPECT_NE(r.output.find("quireset-mods.tex of shared/quireset/Default/quireset.cfg arrived switched off"),
                  std::string::npos)
            << r.output;
        // The eight position files and versanto2.tex from above make 9; a file added to that list
        // changes the number.
        EXPECT_NE(r.output.find("9 files of the print folders"), std::string::npos) << r.output;
        // The job's own list: the words, and nothing else of the file.
        EXPECT_EQ(qs::readFileBytes(printdir / "hyphen-BSB.hyph"),
                  "\\catcode\"200C=12\n\\catcode\"200D=12\n\\hyphenation{\nab-so-lute\n}");
        // The log names the files TeX reads, which shows that the words were taken from this list.
        EXPECT_NE(log.find("hyphen-BSB.hyph"), std::string::npos);
    }
}

namespace {

// The sample project as an archive sends it (books, settings), printing
// Jonah, with members changed or added; the names in omit are left out.
std::vector<qs::testing::ZipMember> sampleArchive(const std::map<std::string, std::string>& with,
                                                  const std::set<std::string>& omit = {})
{
    std::vector<qs::testing::ZipMember> members;
    for (const auto& e : fs::recursive_directory_iterator(kSample))
        if (e.is_regular_file()) {
            const std::string rel = e.path().lexically_relative(kSample).generic_string();
            // Files the caller replaces are left out here and added at the end, so the archive
            // never has two members of one name. Names in both arguments are relative to the
            // project's folder.
            if (omit.count(rel) || with.count(rel))
                continue;
            std::string bytes = qs::readFileBytes(e.path());
            // Applies to the sample's own configuration. A caller that passes another one in its
            // place has to choose the book itself.
            if (rel == "shared/quireset/Default/quireset.cfg")
                bytes = inkstave::replaceAll(bytes, "booklist = RUT JON MRK PHM JUD", "booklist = JON");
            members.push_back({"BSB/" + rel, bytes});
        }
    for (const auto& [rel, bytes] : with)
        members.push_back({"BSB/" + rel, bytes});
    return members;
}

// A PDF of one page that says "PRIVATETEXT", made by XeTeX in dir.
fs::path privatePdf(const fs::path& dir)
{
    fs::create_directories(dir);
    // \nopagenumbers leaves the word as the page's only text, which a later search in the printed
    // PDF can find.
    qs::writeFileAtomic(dir / "private.tex", "\\nopagenumbers PRIVATETEXT\\bye\n");
    qs::RunOptions o;
    o.cwd = dir;
    qs::call({"xetex", "-interaction=nonstopmode", "private.tex"}, o);
    // The path is returned whether or not XeTeX succeeded; the caller checks that the file is
    // there.
    return dir / "private.pdf";
}

} // namespace

// The user's own TeX additions, switched on, stay theirs when an archive
// brings some: with or without the configuration, in any letter case, the
// archive's lands beside them, unread, and the user's run.
TEST(ProjectExchange, ReceivedTexAdditionsLandBesideTheUsersOwn)
{
    struct Case {
        const char* name;
        bool withConfig;
    };
    // The rows are an archive without a configuration, one that brings the sample's, and one whose
    // file name differs from the user's in letter case alone.
    for (const Case c :
         {Case{"quireset-mods.tex", false}, Case{"quireset-mods.tex", true}, Case{"Quireset-Mods.TEX", false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.withConfig ? " with its configuration" : ""));
        Tree t;
        t.setInConfig("project", "booklist", "JON");
        t.setInConfig("project", "ifusemodstex", "True");
        const fs::path cfg = t.root / "BSB/shared/quireset/Default";
        // Written before the archive arrives, so the name is already taken when its file is
        // unpacked.
        qs::writeFileAtomic(cfg / "quireset-mods.tex", "\\immediate\\write16{MINE-RAN}\n");
        std::map<std::string, std::string> with{
            {std::string("shared/quireset/Default/") + c.name, "\\immediate\\write16{THEIRS-RAN}\n"}};
        std::set<std::string> omit;
        // Without this member the archive has no configuration to bring, and the user's own stays
        // the one in use.
        if (!c.withConfig)
            omit.insert("shared/quireset/Default/quireset.cfg");
        const fs::path zip = t.tmp.path / "BSB-DefaultQuiresetArchive.zip";
        ASSERT_TRUE(qs::testing::writeZip(zip, sampleArchive(with, omit)));
        const auto r = t.run({"-P", zip.string()});
        ASSERT_EQ(r.status, 0) << r.output;
        // The same text is expected for all three rows: a file sent as Quireset-Mods.TEX is
        // reported, and stored, under the lower-case name.
        EXPECT_NE(r.output.find("quireset-mods.tex that " + zip.filename().string() +
                                " brought for shared/quireset/Default was put beside your own, as "
                                "quireset-mods-received.tex"),
                  std::string::npos)
            << r.output;
        const std::string log = qs::readFileBytes(t.root / "BSB/local/quireset/Default/BSB_Default_JON_quir.log");
        // \write16 goes to the log, so the log tells which of the two files was read.
        EXPECT_NE(log.find("MINE-RAN"), std::string::npos);
        EXPECT_EQ(log.find("THEIRS-RAN"), std::string::npos);
        EXPECT_EQ(qs::readFileBytes(cfg / "quireset-mods.tex"), "\\immediate\\write16{MINE-RAN}\n");
        EXPECT_EQ(qs::readFileBytes(cfg / "quireset-mods-received.tex"), "\\immediate\\write16{THEIRS-RAN}\n");
        qs::IniFile after;
        after.readFile(cfg / "quireset.cfg");
        // The switch stays on even in the row where the archive brings a configuration that does
        // not set it.
        EXPECT_EQ(after.get("project", "ifusemodstex"), "True");
    }
}

// Nothing an archive leaves in the print folder stands in for what the job
// reads: not a copy of the configuration's TeX additions or style sheet in
// a subfolder (which the file search once found first), nor one at the
// print folder's top under the name the configuration's has.
TEST(ProjectExchange, NothingInThePrintFolderShadowsTheConfiguration)
{
    Tree t;
    t.setInConfig("project", "booklist", "JON");
    t.setInConfig("project", "ifusemodstex", "True");
    qs::writeFileAtomic(t.root / "BSB/shared/quireset/Default/quireset-mods.tex", "\\immediate\\write16{MINE-RAN}\n");
    std::map<std::string, std::string> with;
    // Three places: two subfolders whose paths end like the configuration's real one, and the top
    // of the print folder itself.
    for (const std::string below : {"x/shared/quireset/Default/", "shared/quireset/Default/", ""}) {
        with["local/quireset/Default/" + below + "quireset-mods.tex"] = "\\immediate\\write16{THEIRS-RAN}\n";
        // A font size that is no number: if this style sheet were read, TeX would complain of a
        // missing number, which the log is searched for below.
        with["local/quireset/Default/" + below + "quireset.sty"] = "\\Marker p\n\\FontSize abc\n";
    }
    const fs::path zip = t.tmp.path / "BSB-DefaultQuiresetArchive.zip";
    // The configuration is left out of the archive, so the user's own, with its switch on, decides
    // what is read.
    ASSERT_TRUE(qs::testing::writeZip(zip, sampleArchive(with, {"shared/quireset/Default/quireset.cfg"})));
    const auto r = t.run({"-P", zip.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = qs::readFileBytes(t.root / "BSB/local/quireset/Default/BSB_Default_JON_quir.log");
    EXPECT_NE(log.find("MINE-RAN"), std::string::npos);
    EXPECT_EQ(log.find("THEIRS-RAN"), std::string::npos);
    EXPECT_EQ(log.find("Missing number"), std::string::npos);
    EXPECT_NE(pdftext(t.root / "BSB/local/quireset/BSB_Default_JON_quir.pdf").find("Nineveh"), std::string::npos);
}

// A file that received settings or style sheets name outside the project
// is held back: the print is refused before XeTeX with the setting (or
// style and key) and value, and the previous PDF stays; once the user has
// accepted the settings the file prints. One inside the project prints at
// once.
TEST(ProjectExchange, ReceivedFilesOutsideTheProjectAreHeldBack)
{
    // Outside each Tree made below, so a path into it leads out of the project. It is declared
    // before the loop and serves all cases.
    qs::testing::TempDir elsewhere;
    const fs::path pdf = privatePdf(elsewhere.path / "home");
    const fs::path png = elsewhere.path / "home/private.png";
    fs::copy_file(fs::path(QS_SOURCEDIR) / "tests/fuzz/corpus/picimage/alpha.png", png);
    ASSERT_TRUE(fs::exists(pdf));
    const std::string sidebar = "\\esb\n\\p A box beside the story, with words enough for lines.\n\\esbe\n";
    std::string jon = qs::readFileBytes(kSample / "32JONBSB.SFM");
    // The sidebar goes in before chapter 2 and gives the style esb something to apply to, without
    // which its pictures would not be printed. If the text had no such chapter, insert would
    // throw.
    jon.insert(jon.find("\\c 2"), sidebar);
    const std::string sty = qs::readFileBytes(kSample / "shared/quireset/Default/quireset.sty");
    // The book is chosen here, because sampleArchive leaves files passed to it as they are.
    const std::string cfg = inkstave::replaceAll(qs::readFileBytes(kSample / "shared/quireset/Default/quireset.cfg"),
                                                 "booklist = RUT JON MRK PHM JUD", "booklist = JON");
    // Puts the lines directly under the header of the section, so the header must be in the
    // sample's configuration exactly like this.
    auto withCfg = [&](const std::string& section, const std::string& lines) {
        return inkstave::replaceAll(cfg, "[" + section + "]\n", "[" + section + "]\n" + lines);
    };
    // where and value are the two halves of the line the refusal must show, as in
    // "paper/watermarkpdf = " and the path. held tells whether the first print is to be refused.
    struct Case {
        std::string where, value;
        std::map<std::string, std::string> with;
        bool held;
    };
    // Two rows reach the outside file through a style and two through a setting. The last one
    // names a file that comes with the project, through ${prjdir}, and must print without being
    // asked about.
    const Case cases[] = {
        {"style esb \\BgImage",
         pdf.string(),
         {{"32JONBSB.SFM", jon},
          {"shared/quireset/Default/quireset.sty",
           sty + "\n\\Marker esb\n\\Border All\n\\BgImage " + pdf.string() + "\n"}},
         true},
        {"style esb \\FgImage",
         png.string(),
         {{"32JONBSB.SFM", jon},
          {"shared/quireset/Default/quireset.sty", sty + "\n\\Marker esb\n\\FgImage " + png.string() + "\n"}},
         true},
        {"project/frontincludes",
         pdf.string(),
         {{"shared/quireset/Default/quireset.cfg",
           withCfg("project", "ifinclfrontpdf = True\nfrontincludes = " + pdf.string() + "\n")}},
         true},
        {"paper/watermarkpdf",
         pdf.string(),
         {{"shared/quireset/Default/quireset.cfg",
           withCfg("paper", "ifwatermark = True\nwatermarkpdf = " + pdf.string() + "\n")}},
         true},
        {"project/frontincludes",
         "${prjdir}/shared/quireset/front.pdf",
         {{"shared/quireset/front.pdf", qs::readFileBytes(pdf)},
          {"shared/quireset/Default/quireset.cfg",
           withCfg("project", "ifinclfrontpdf = True\nfrontincludes = ${prjdir}/shared/quireset/front.pdf\n")}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where + " = " + c.value);
        Tree t(false);
        const fs::path zip = t.tmp.path / "BSB-DefaultQuiresetArchive.zip";
        ASSERT_TRUE(qs::testing::writeZip(zip, sampleArchive(c.with)));
        const fs::path out = t.root / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
        fs::create_directories(out.parent_path());
        // Stands in for an earlier print. A refused print must leave these bytes alone, and one
        // that succeeds replaces them.
        qs::writeFileAtomic(out, "previous");
        auto r = t.run({"-P", zip.string()});
        if (c.held) {
            EXPECT_EQ(r.status, 10) << r.output;
            EXPECT_NE(r.output.find("are held back"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(c.where + " = " + c.value), std::string::npos) << r.output;
            EXPECT_EQ(qs::readFileBytes(out), "previous");
            // The refused run has already unpacked the project, so accepting and printing again
            // name it by its id and not by the archive.
            r = t.run({"-A", "acceptReceivedSettings", "BSB"});
            EXPECT_EQ(r.status, 0) << r.output;
            // The answer has to be the first line of the output, which may go on after it.
            EXPECT_EQ(r.output.rfind("True\n", 0), 0u) << r.output;
            r = t.run({"-P", "BSB"});
        }
        // For a held case this is the second print, otherwise the first one.
        ASSERT_EQ(r.status, 0) << r.output;
        // The file is in the print: its text, or its picture.
        if (c.value == png.string())
            EXPECT_NE(qs::call({"pdfimages", "-list", out.string()}).output.find(" image "), std::string::npos);
        else
            EXPECT_NE(pdftext(out).find("PRIVATETEXT"), std::string::npos);
    }
}

TEST(ProjectExchange, SettingsInThePdfComeBackThroughTheImport)
{
    Tree t;
    t.setInConfig("project", "booklist", "JON");
    t.setInConfig("paper", "margins", "13");
    t.setInConfig("paragraph", "linespacing", "14");
    t.setInConfig("config", "pwd", "c2VjcmV0ZGlnZXN0");
    // Replaces the word by itself: the text stays as it is, but there is a file of changes for the
    // zip to carry.
    qs::writeFileAtomic(t.root / "BSB/shared/quireset/Default/changes.txt", "\"Nineveh\" > \"Nineveh\"\n");
    // The switch for embedding is given on the command line, so the configuration that gets
    // embedded does not have to be edited for it.
    auto r = t.run({"-P", "-D", "c_inclSettingsInPDF=True", "BSB"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf = t.root / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    // The qpdf program lists the attachment first, which shows that another reader sees it as well
    // as getPDFconfig.
    const std::string listed = qs::call({"qpdf", "--list-attachments", pdf.string()}).output;
    EXPECT_NE(listed.find(qs::kSettingsAttachment), std::string::npos) << listed;

    const auto bytes = qs::getPDFconfig(pdf);
    ASSERT_TRUE(bytes);
    auto zip = qs::ZipArchive::fromBytes(*bytes);
    const std::string cfgText = zip->read("quireset.cfg");
    EXPECT_EQ(cfgText.find("pwd"), std::string::npos); // the lock's digest stays home
    EXPECT_TRUE(zip->contains("changes.txt"));
    EXPECT_TRUE(zip->contains("_runinfo.txt"));

    // Import everything into a new configuration of the project.
    qs::ProjectList tree;
    // From here on the import runs inside the test and not through the program, on the same tree.
    tree.addTreedir(t.root);
    qs::IniFile user;
    std::ostringstream out;
    // The view is given pointers to the project list and the user settings, so both are declared
    // before it and outlive it.
    qs::ViewModel v(&tree, &user, fs::path(QS_DATADIR) / "qsx2pdf");
    v.out = &out;
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    // The folder of the new configuration is made before the import writes to it.
    fs::create_directories(t.root / "BSB/shared/quireset/Imported");
    const auto prj = tree.findProject("BSB");
    ASSERT_TRUE(prj);
    // Set before the import, which takes its choice of what to bring in from the view.
    v.set("c_impEverything", Value(true));
    ASSERT_TRUE(v.importConfig(*zip, "", *prj, "Imported"));
    qs::IniFile got;
    got.readFile(t.root / "BSB/shared/quireset/Imported/quireset.cfg");
    // 13 and 14 were set before the print, so finding them here shows that they made the whole way
    // through the PDF.
    EXPECT_EQ(got.get("paper", "margins"), "13");
    EXPECT_EQ(got.get("paragraph", "linespacing"), "14");
    EXPECT_NE(qs::readFileBytes(t.root / "BSB/shared/quireset/Imported/changes.txt").find("Nineveh"),
              std::string::npos);
}

TEST(ProjectExchange, BundleOfOurOwnImportsAsAProjectThatPrints)
{
    Tree t(false);
    // The bundle: metadata, styles, the LDML and two books as USX, below a
    // folder of its own.
    const fs::path bundle = t.tmp.path / "mini.zip";
    {
        qs::ZipWriter zw(bundle);
        zw.add(
            "bundle/metadata.xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DBLMetadata>\n"
            "<identification><name>Sample</name><description>Two books</description><abbreviation>BSBm</abbreviation>"
            "<systemId type=\"versanto\"><name>BSBm</name><fullName>Sample bundle</fullName></systemId>"
            "</identification>\n<language><iso>en</iso><ldml>en-US</ldml><name>English</name></language>\n"
            "<copyright><fullStatement><statementContent><p>Public domain.</p><p>Free to use.</p>"
            "</statementContent></fullStatement></copyright>\n"
            "<contents><bookList default=\"true\"><books><book code=\"RUT\"/><book code=\"JON\"/>"
            "</books></bookList></contents>\n</DBLMetadata>\n");
        zw.add("bundle/styles.xml", "<stylesheet><property name=\"font-family\">Liberation Serif</property>"
                                    "<property name=\"font-size\">12</property></stylesheet>");
        for (const char* b : {"08RUTBSB.SFM", "32JONBSB.SFM"}) {
            // The book goes from USFM to USX. Characters 2 to 4 of the file name are its code, so
            // 08RUTBSB.SFM becomes bundle/USX_1/RUT.usx.
            auto doc = inkstave::USX::fromUsfmText(qs::readFileBytes(kSample / b));
            zw.add(std::string("bundle/USX_1/") + std::string(b).substr(2, 3) + ".usx", doc->outUsx());
        }
        // The zip has to be closed before the calls below read it, since its directory comes at
        // the end.
        zw.close();
    }
    // The language's en is put in front of BSBm here, while the project made from the bundle is
    // called BSBm alone. The description joins the name and the description from the metadata with
    // a dash.
    EXPECT_EQ(qs::GetVaultryName(bundle), "enBSBm");
    EXPECT_EQ(qs::GetVaultryNameDesc(bundle), "Sample - Two books");
    const std::string id = qs::UnpackBundle(bundle, "", t.root);
    EXPECT_EQ(id, "BSBm");
    const fs::path prj = t.root / "BSBm";
    // The books get the names of the new project: number, code and id, so RUT becomes
    // 08RUTBSBm.USFM.
    EXPECT_TRUE(fs::exists(prj / "08RUTBSBm.USFM"));
    EXPECT_TRUE(fs::exists(prj / "32JONBSBm.USFM"));
    const std::string settings = qs::readFileBytes(prj / "qsxSettings.xml");
    // The two paragraphs of the statement become one text with // between them.
    EXPECT_NE(settings.find("<Copyright>Public domain.//Free to use.</Copyright>"), std::string::npos) << settings;
    EXPECT_NE(settings.find("<DefaultFont>Liberation Serif</DefaultFont>"), std::string::npos);
    // The tag is 14 characters long, and after it comes one digit for each book. Counted from 0,
    // book 08 is at 7 and book 32 at 31; looking from both ends shows that no book before Ruth or
    // after Jonah is marked.
    const std::string present = settings.substr(settings.find("<BooksPresent>") + 14, 125);
    EXPECT_EQ(present.find('1'), 7u);   // RUT
    EXPECT_EQ(present.rfind('1'), 31u); // JON
    EXPECT_NE(qs::readFileBytes(prj / "BookNames.xml").find("<book code=\"JON\" long="), std::string::npos);
    for (const auto& e : fs::directory_iterator(t.root)) // nothing left of the unpacking
        EXPECT_FALSE(e.path().filename().string().rfind(".quireset", 0) == 0) << e.path();

    // The book is named on the command line, as this test writes no configuration that lists any.
    const auto r = t.run({"-P", "-b", "JON", "BSBm"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf = prj / "local/quireset/BSBm_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    EXPECT_NE(pdftext(pdf).find("Nineveh"), std::string::npos);
    if (const char* keep = std::getenv("QS_KEEP_PDF")) // to look at the pages
        fs::copy_file(pdf, fs::path(keep) / pdf.filename(), fs::copy_options::overwrite_existing);
}
