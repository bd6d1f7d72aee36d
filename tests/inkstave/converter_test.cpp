/*
 * Runs the command-line converter in process, with string streams in place of the standard ones,
 * and checks its exit status, its printed text and the files it leaves. Most tests make a scratch
 * folder holding two real books, add small damaged or odd inputs, call the converter with an
 * argument list and compare the outcome. Where two routes should agree (parallel or one by one, to
 * a file or to standard output, UTF-8 or UTF-16), one route's result is the expected value for the
 * other. Steps within a test often build on files written by earlier steps, so their order
 * matters.
 */
#include "inkstave/converter.h"
#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "inkstave/utils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

using namespace inkstave;
namespace fs = std::filesystem;

namespace {

// What one run leaves behind apart from files: the exit status and the complete text of both
// output streams.
struct Outcome {
    int rc;
    std::string out, err;
};

// The arguments begin with the first real one, without a program name. With no input given, a read
// of standard input meets its end at once.
Outcome run(std::vector<std::string> args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out, err;
    int rc = converterMain(args, in, out, err);
    return {rc, out.str(), err.str()};
}

// The name depends on the process id alone, so test programs running side by side stay apart, but
// two of these alive in one process would share, and delete, the same directory. Each test
// therefore makes just one.
struct Folder {
    fs::path dir = fs::temp_directory_path() / ("inkstave_conv_" + std::to_string(::getpid()));
    Folder()
    {
        // A killed run may have left a folder under a process id that is now used again; its files
        // would match the wildcards and upset the directory listings.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* b : {"RUT", "JON"})
            fs::copy_file(fs::path(QS_SHARED_BSB) / (std::string(b) + ".usfm"), dir / (std::string(b) + ".usfm"));
    }
    ~Folder() { fs::remove_all(dir); }
    // Gives the full path as a string, as the argument lists need it. The file need not exist, so
    // this also names outputs and wildcards.
    std::string p(const std::string& n) const { return (dir / n).string(); }
};

} // namespace

// Each step reads what the step before wrote, so the final USFM has been through USJ and USX.
TEST(Converter, FolderThroughAllThreeForms)
{
    Folder f;
    // USFM -> USJ beside the inputs, by wildcard.
    Outcome r = run({f.p("*.usfm"), "-F", "usj"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // One progress line per book, in name order: JON comes before RUT although the folder was
    // filled the other way round.
    EXPECT_EQ(r.out,
              f.p("JON.usfm") + " -> " + f.p("JON.json") + "\n" + f.p("RUT.usfm") + " -> " + f.p("RUT.json") + "\n");
    // USJ -> USX into a folder, USX -> USFM to standard output.
    fs::create_directories(f.dir / "x");
    r = run({"-q", f.p("*.json"), "-o", f.p("x")});
    EXPECT_EQ(r.rc, 1); // no format for a folder without -F
    r = run({"-q", f.p("*.json"), "-o", f.p("x"), "-F", "usx"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The USX step gave its files the extension .xml, which is the name read here.
    r = run({f.p("x/RUT.xml"), "-o", "-", "-F", "usfm"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // The expected text is the original book read and written once, not its raw bytes, so
    // differences of layout that the writer evens out don't count as losses.
    auto direct = readFile(f.dir / "RUT.usfm");
    EXPECT_EQ(r.out, direct->outUsfm());
    // Standard input to standard output; progress goes to the error stream.
    r = run({"-", "-I", "usfm", "-F", "usj", "-o", "-", "-A"}, readTextFile(f.dir / "JON.usfm"));
    EXPECT_EQ(r.rc, 0) << r.err;
    // The 24 characters end inside the key that follows the type, so this checks the indentation
    // and the order of the first keys without fixing the rest.
    EXPECT_EQ(r.out.substr(0, 24), "{\n  \"type\": \"USJ\",\n  \"ve");
    // These two bytes begin the UTF-8 form of curly quotes and dashes, which are common in the
    // book's text.
    EXPECT_EQ(r.out.find("\xE2\x80"), std::string::npos); // ASCII only
    EXPECT_EQ(r.err, "- -> -\n");
}

// A range that starts at verse 2 gives verses 2 and 3 without the chapter marker, since the
// chapter's start lies before the range. With --intro and a range from verse 1, the title lines
// and the chapter marker come along.
TEST(Converter, ReferenceExtraction)
{
    Folder f;
    Outcome r = run({"-q", "-R", "RUT 1:2-3", "-o", "-", "-F", "usfm", f.p("RUT.usfm")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("\\v 2 The man’s name"), std::string::npos);
    EXPECT_NE(r.out.find("\\v 3 "), std::string::npos);
    EXPECT_EQ(r.out.find("\\v 4 "), std::string::npos);
    EXPECT_EQ(r.out.find("\\c 1"), std::string::npos);
    r = run({"-q", "--intro", "-R", "RUT 1:1", "-o", "-", "-F", "usfm", f.p("RUT.usfm")});
    EXPECT_NE(r.out.find("\\mt2 Ruth\n\\c 1\n\\s1 Naomi"), std::string::npos) << r.out;
    // Another book: an empty document.
    r = run({"-q", "-R", "GEN 1:1", "-o", "-", "-F", "usx", f.p("RUT.usfm")});
    EXPECT_EQ(r.out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<usx version=\"3.1\" />\n");
}

TEST(Converter, FailuresAreReportedAndExitNonZero)
{
    Folder f;
    std::ofstream(f.dir / "bad.xml") << "<usx><para>";
    // The content is fine USFM; only the extension is unknown, so the refusal must come from the
    // name.
    std::ofstream(f.dir / "notes.txt") << "\\id RUT\n";
    // The position expected below is that of the unknown element's opening bracket: on the second
    // line the para tag takes 16 characters, then come a letter and a space, which puts the
    // bracket at column 19.
    std::ofstream(f.dir / "odd.xml") << "<usx version=\"3.0\"><book style=\"id\" code=\"RUT\"/>\n"
                                        "<para style=\"p\">a <unknownthing>b</unknownthing></para></usx>";
    // Each case pairs an argument list with a piece of the message it must print. They cover
    // missing files, a missing or unknown format, unreadable input, and outputs that can't be
    // right, such as several books for one file or a file written over itself.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{f.p("none*.usfm")}, "No files found in ['" + f.p("none*.usfm") + "']"},
        {{f.p("RUT.usfm")}, "Nothing written"},
        {{f.p("bad.xml"), "-F", "usfm"}, "Failed to parse " + f.p("bad.xml")},
        {{f.p("RUT.usfm"), f.p("bad.xml"), "-F", "usj"}, "Failed to parse " + f.p("bad.xml")},
        {{f.p("RUT.usfm"), f.p("JON.usfm"), "-o", f.p("one.usx")}, "Several inputs need an output directory"},
        {{f.p("RUT.usfm"), "-F", "usfm"}, "would replace its input"},
        {{f.p("RUT.usfm"), "-R", "XYZ 1:1:1", "-F", "usx"}, "reference"},
        {{"-", "-F", "usx"}, "input format (-I)"},
        {{f.p("RUT.usfm"), "--frobnicate"}, "unknown option --frobnicate"},
        {{f.p("RUT.usfm"), "-I", "bogus", "-F", "usx"}, "Unknown input format bogus (usfm, usx or usj)"},
        {{f.p("odd.xml"), "-F", "usfm", "-o", "-"},
         "Failed to parse " + f.p("odd.xml") + ": element 'unknownthing' has no USFM form: line 2, column 19"},
        {{f.p("notes.txt"), "-F", "usx"},
         "Unable to read in ['" + f.p("notes.txt") + "']: the format of its extension '.txt' is not known"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_NE(r.rc, 0) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The good one of two inputs is still written; quiet keeps the status.
    Outcome r = run({"-q", f.p("RUT.usfm"), f.p("bad.xml"), "-F", "usj"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(f.dir / "RUT.json"));
    // One of the cases above asks for USFM from this very file, with no other output name. Opening
    // it for writing before the refusal would have emptied it.
    EXPECT_TRUE(readTextFile(f.dir / "RUT.usfm").size() > 1000); // input untouched
}

TEST(Converter, VersionAndLogging)
{
    Folder f;
    // The input states no version, so the version in the output can only come from the converter's
    // default or from -v.
    std::ofstream(f.dir / "v.xml") << "<usx><book code=\"RUT\" style=\"id\"/></usx>";
    Outcome r = run({"-q", f.p("v.xml"), "-o", "-", "-F", "usx"});
    EXPECT_NE(r.out.find("<usx version=\"3.1\">"), std::string::npos) << r.out;
    r = run({"-q", f.p("v.xml"), "-o", "-", "-F", "usx", "-v", "3.0"});
    EXPECT_NE(r.out.find("<usx version=\"3.0\">"), std::string::npos) << r.out;

    // The log goes into the current directory, so the test moves into the scratch folder to find
    // it there. It must move back before the folder is removed, or later tests would start in a
    // directory that is gone.
    const fs::path cwd = fs::current_path();
    fs::current_path(f.dir);
    // The input doesn't exist, which gives the log an error to hold. -q keeps it off the error
    // stream but not out of the log.
    run({"-q", "-l", "debug", f.p("none.usfm")});
    const std::string log = readTextFile(f.dir / "usfmconv.log");
    EXPECT_NE(log.find(" ERROR:converter("), std::string::npos) << log;
    EXPECT_NE(log.find("No files found in"), std::string::npos);
    // Without this removal the old log would still be there, and the next check could not tell
    // whether the unknown level had made one.
    fs::remove(f.dir / "usfmconv.log");
    run({"-q", "-l", "nolevel", f.p("none.usfm")});
    EXPECT_FALSE(fs::exists(f.dir / "usfmconv.log"));
    fs::current_path(cwd);
}

TEST(Converter, Utf16BooksAndRepeatedProblems)
{
    Folder f;
    // A book in UTF-16 with a byte-order mark (either order), or without one,
    // reads as the text it holds, in every input form.
    const std::string book = "\\id RUT Ruth ő\n\\c 1\n\\p \\v 1 In the days 𝄞 when the judges ruled\n";
    // Encodes UTF-8 text as UTF-16 in either byte order, with or without the mark. The decoder
    // moves the index on past each character, which is what ends the loop.
    auto utf16 = [](const std::string& s, bool le, bool bom) {
        std::string out = bom ? (le ? std::string("\xFF\xFE") : std::string("\xFE\xFF")) : std::string();
        std::size_t i = 0;
        while (i < s.size()) {
            char32_t c = decodeUtf8(s, i);
            std::vector<char16_t> units;
            // Characters above U+FFFF become a surrogate pair. For U+1D11E in the book, the
            // remainder 0xD11E gives 0xD800 + 0x34 = 0xD834 and 0xDC00 + 0x11E = 0xDD1E.
            if (c > 0xFFFF)
                units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                         static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
            else
                units = {static_cast<char16_t>(c)};
            for (char16_t u : units) {
                const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
                out += le ? std::string{lo, hi} : std::string{hi, lo};
            }
        }
        return out;
    };
    // The same text read as UTF-8 is the measure; all four encodings must give exactly this USX.
    const std::string expected = USX::fromUsfmText(book)->outUsx();
    int n = 0;
    for (bool le : {true, false})
        for (bool bom : {true, false}) {
            SCOPED_TRACE(std::to_string(le) + std::to_string(bom));
            const std::string name = "b" + std::to_string(n++) + ".usfm";
            std::ofstream(f.dir / name, std::ios::binary) << utf16(book, le, bom);
            Outcome r = run({"-q", f.p(name), "-F", "usx", "-C", "-o", "-"});
            EXPECT_EQ(r.rc, 0) << r.err;
            EXPECT_EQ(r.out, expected);
        }
    std::ofstream(f.dir / "x.json", std::ios::binary) << utf16(USX::fromUsfmText(book)->outUsjText(), true, true);
    Outcome j = run({"-q", f.p("x.json"), "-F", "usfm", "-C", "-o", "-"});
    EXPECT_EQ(j.rc, 0) << j.err;
    EXPECT_NE(j.out.find("In the days 𝄞 when"), std::string::npos) << j.out;

    // A message that repeats is printed a few times, then counted.
    std::string many = "\\id GEN\n\\c 1\n\\p \\v 1 a";
    // Of 5000 equal messages, 10 are printed and the other 4990 are told as one count. The single
    // different problem at the very end must still be named, so the limit works per message and
    // not on the output as a whole.
    for (int i = 0; i < 5000; ++i)
        many += " \\zz x";
    many += " \\zq y\n";
    std::ofstream(f.dir / "GEN.usfm") << many;
    Outcome r = run({f.p("GEN.usfm"), "--nooutput"});
    EXPECT_EQ(r.rc, 0);
    const auto lines = split(r.err, "\n");
    EXPECT_LT(lines.size(), 20u) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("4990 more of: Unknown tag 'zz' in 'p'"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("Unknown tag 'zq' in 'p'"), std::string::npos);
}

// A book is read as UTF-16 without a byte-order mark only when its zero
// bytes stand on one side of the pairs throughout, from its first
// characters on (a Chinese text's U+4E00 aside); a zero byte in a UTF-8
// book leaves it UTF-8, its words as they are, and is named with its place.
TEST(Converter, OnlyUtf16TextReadsAsUtf16)
{
    // For ASCII text, UTF-16LE is each byte followed by a zero byte.
    auto le = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii)
            out += std::string{c, '\0'};
        return out;
    };
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The lines take 10, 5 and 14 bytes, and the zero byte is the 11th of the third line, hence
    // the position 3:11 expected below.
    const std::string nul29("\\id GEN x\n\\c 1\n\\p \\v 1 ab\0cd\n", 29);
    // U+4E00 in little-endian order is 00 4E, with its zero byte on the opposite side from the
    // ASCII characters around it. One such character must not overturn the verdict.
    const std::string chinese =
        le("\\id GEN\n\\c 1\n\\p \\v 1 ") + std::string("\x00\x4e\x8c\x4e\x09\x4e", 6) + le("\n");
    // An empty result means the bytes are not UTF-16; otherwise the value tells whether the high
    // byte comes first.
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<bool> bigEndian;
    };
    // The big-endian case is the little-endian one shifted by a byte: 15 characters make 30 bytes,
    // the last zero is dropped and one is put in front, so each zero now precedes its letter. In
    // the second case 49 bytes without a zero come first, too late for the zeros after them to
    // count.
    const Case cases[] = {
        {"UTF-8 with a zero byte", nul29, std::nullopt},
        {"UTF-8 with zero bytes on one side after its start", "\\id GEN x" + std::string(40, 'y') + le("ab\n"),
         std::nullopt},
        {"UTF-16LE", le("\\id GEN x\n\\c 1\n"), false},
        {"UTF-16BE", '\0' + le("\\id GEN x\n\\c 1\n").substr(0, 29), true},
        {"UTF-16LE Chinese", chinese, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bomlessUtf16(c.bytes), c.bigEndian) << c.what;

    Folder f;
    std::ofstream(f.dir / "nul.usfm", std::ios::binary) << nul29;
    Outcome r = run({f.p("nul.usfm"), "-F", "usfm", "-C", "-o", "-"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find(f.p("nul.usfm") + ":3:11: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("A NUL character (U+0000)"), std::string::npos) << r.err;
    // The words on both sides of the zero byte must survive; they are looked for separately, which
    // leaves open what stands between them.
    EXPECT_NE(r.out.find("\\id GEN x"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ab"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cd"), std::string::npos) << r.out;
}

TEST(Converter, SeveralBooksInParallelTellWhatOneThreadWould)
{
    // Books are converted one per worker; what is printed, and what is
    // written, is what one book after the other gives.
    Folder f;
    std::vector<std::string> names;
    // RUT and JON are in the folder already and may be among the books picked, so the copy has to
    // allow overwriting.
    for (const auto& e : fs::directory_iterator(QS_SHARED_BSB))
        if (e.path().extension() == ".usfm" && names.size() < 12) {
            names.push_back(e.path().filename().string());
            fs::copy_file(e.path(), f.dir / names.back(), fs::copy_options::overwrite_existing);
        }
    // One input that fails and one that only draws warnings, so the comparison covers error text
    // and status as well as good output.
    std::ofstream(f.dir / "BAD.usj") << "{\"type\":\"USJ\",\"content\":[{\"type\":\"5\"}]}";
    std::ofstream(f.dir / "ODD.usfm") << "\\id ODD\n\\c 1\n\\p \\v 1 a \\zz b \\zz c\n";
    // Counted from the folder, as directory order is unspecified and the number of books depends
    // on which ones were picked.
    std::size_t books = 0;
    for (const auto& e : fs::directory_iterator(f.dir))
        books += e.path().extension() == ".usfm";
    std::vector<std::string> args{f.p("*.usfm"), f.p("BAD.usj"), "-F", "usx"};
    fs::create_directories(f.dir / "par");
    fs::create_directories(f.dir / "seq");
    auto withOut = [&](const std::string& sub) {
        std::vector<std::string> a = args;
        a.push_back("-o");
        a.push_back(f.p(sub));
        return a;
    };
    Outcome par = run(withOut("par"));
    std::istringstream in;
    std::ostringstream out, err;
    // The hook counts in a plain int without a lock, so this run relies on the hook being called
    // for one book at a time. It serves as the reference for the parallel run.
    ConvHooks oneByOne;
    int seen = 0;
    oneByOne.usx = [&](USX*, const ConvArgs&) { ++seen; };
    const int rc = converterMain(withOut("seq"), in, out, err, oneByOne);
    // The hook is called for the damaged input too, which is why the count is one above the number
    // of USFM books.
    EXPECT_EQ(seen, static_cast<int>(books) + 1); // and BAD
    EXPECT_EQ(par.rc, 1);
    EXPECT_EQ(rc, 1);
    // The two runs write to different folders and name them in their messages. Replacing each
    // folder's path with the same word leaves only real differences, including any in the order of
    // the lines.
    auto unfold = [&](std::string s, const std::string& sub) {
        for (std::size_t at; (at = s.find(f.p(sub))) != std::string::npos;)
            s.replace(at, f.p(sub).size(), "OUT");
        return s;
    };
    EXPECT_EQ(unfold(par.out, "par"), unfold(out.str(), "seq"));
    EXPECT_EQ(unfold(par.err, "par"), unfold(err.str(), "seq"));
    EXPECT_NE(par.err.find("Unknown tag 'zz'"), std::string::npos);
    EXPECT_NE(par.err.find("BAD.usj"), std::string::npos);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(f.dir / "par")) {
        ++files;
        // Compares file by file under the same name; the count after the loop catches a book that
        // is missing.
        EXPECT_EQ(readTextFile(e.path()), readTextFile(f.dir / "seq" / e.path().filename())) << e.path();
    }
    EXPECT_EQ(files, books); // every book but the bad one
}

// A long book written to a USX or USJ file goes out as it is read; the file
// and the problems told must be those of the whole-tree path (standard
// output).
TEST(Converter, LongBookWrittenAsReadMatchesTheWholeTree)
{
    Folder f;
    std::string book = readTextFile(f.dir / "RUT.usfm");
    // Each round mixes notes, word attributes, an unknown tag, milestones, a table, a link,
    // escapes and empty paragraphs. The 80 rounds make the book long, and the number in each sid
    // keeps the milestones distinct.
    std::string tricky;
    for (int i = 0; i < 80; ++i)
        tricky += "\\p A \\f + \\fr 1:1 \\ft note\\f* \\w word|lemma=\"x\"\\w* \\zz\\* \\qt-s |sid=\"q" +
                  std::to_string(i) +
                  "\"\\*quote\\qt-e\\*\n\\tr \\tc1 a \\tc2-3 b\n\\p \\xt 1:2|link-href=\"RUT 1:2\"\\xt*"
                  " esc\\\\aped ~ tilde\n\\b\n\\p\n";
    fs::path in = f.dir / "LONG.usfm";
    {
        std::ofstream(in) << book << tricky << "\\c 5\n\\p end \\xx bad\n";
    }
    // (An attribute named "marker" late in a book: USJ then takes the
    // whole tree after all.)
    fs::path marked = f.dir / "MARKED.usfm";
    {
        std::ofstream(marked) << book << tricky << "\\c 5\n\\p \\w end|marker=\"m\"\\w*\n";
    }
    // Progress lines name the output, which is a path in one run and a dash in the other, so they
    // are left out before the messages are compared.
    auto withoutProgress = [](const std::string& s) {
        std::string r;
        std::istringstream ls(s);
        for (std::string line; std::getline(ls, line);)
            if (line.find(" -> ") == std::string::npos)
                r += line + "\n";
        return r;
    };
    // Two formats, two books and four sets of options give 16 pairs of runs. Later pairs overwrite
    // the files of earlier ones.
    for (const std::string fmt : {"usx", "usj"})
        for (const fs::path& src : {in, marked})
            for (const std::vector<std::string>& opts : {std::vector<std::string>{}, {"-C"}, {"-v", "3.1"}, {"-A"}}) {
                const std::string out = f.p(src.stem().string() + (fmt == "usx" ? ".xml" : ".json"));
                // The run to a file has no -F and takes its format from the extension; standard
                // output has no name, so there the format must be given.
                std::vector<std::string> toFile{src.string(), "-o", out}, toOut{src.string(), "-o", "-", "-F", fmt};
                toFile.insert(toFile.end(), opts.begin(), opts.end());
                toOut.insert(toOut.end(), opts.begin(), opts.end());
                Outcome a = run(toFile), b = run(toOut);
                EXPECT_EQ(a.rc, 0) << a.err;
                EXPECT_EQ(b.rc, 0) << b.err;
                EXPECT_NE(a.err.find("Unknown tag 'zz'"), std::string::npos);
                EXPECT_EQ(withoutProgress(a.err), withoutProgress(b.err));
                EXPECT_EQ(readTextFile(out), b.out) << fmt << " " << src;
            }
    // A strict reader failing near the end leaves the file written before
    // as it was, and no temporary file beside it.
    const std::string before = readTextFile(f.dir / "LONG.xml");
    Outcome s = run({"-S", in.string(), "-o", f.p("LONG.xml")});
    EXPECT_EQ(s.rc, 1);
    EXPECT_NE(s.err.find("Failed to parse"), std::string::npos) << s.err;
    EXPECT_EQ(readTextFile(f.dir / "LONG.xml"), before);
    for (const auto& e : fs::directory_iterator(f.dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// USFM 3.0 is a format of its own: written without the version line of 3.1,
// by name or by the .sfm extension; without -o it names no file, which is
// said, and the run ends well.
TEST(Converter, Usfm30IsWrittenAsSuch)
{
    Folder f;
    Outcome r = run({"-q", f.p("RUT.usfm"), "-F", "usfm3.0", "-o", "-"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("\\usfm"), std::string::npos) << r.out.substr(0, 200);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the book line.
    EXPECT_EQ(r.out.rfind("\\id RUT", 0), 0u);
    r = run({"-q", f.p("RUT.usfm"), "-o", f.p("out.sfm")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(readTextFile(f.dir / "out.sfm").find("\\usfm"), std::string::npos);
    // The plain name gives 3.1 for the same book, which shows that the version line was left out
    // above because of the format asked for.
    r = run({"-q", f.p("RUT.usfm"), "-F", "usfm", "-o", "-"});
    EXPECT_NE(r.out.find("\\usfm 3.1"), std::string::npos);
    // -v still decides.
    r = run({"-q", f.p("RUT.usfm"), "-F", "usfm3.0", "-v", "3.1", "-o", "-"});
    EXPECT_NE(r.out.find("\\usfm 3.1"), std::string::npos);

    r = run({f.p("RUT.usfm"), "-F", "usfm3.0"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("usfm3.0 has no file extension"), std::string::npos) << r.err;
    // A format was given, so the general complaint about a missing one would mislead.
    EXPECT_EQ(r.err.find("output format (-F)"), std::string::npos) << r.err;
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(f.dir))
        files.insert(e.path().filename().string());
    // out.sfm comes from an earlier step; the run without -o must add nothing to the folder.
    EXPECT_EQ(files, (std::set<std::string>{"JON.usfm", "RUT.usfm", "out.sfm"}));
}

// Passages cut with -R and given milestones: every identifier names its
// chapter, and one that starts inside a verse names the verse.
TEST(Converter, PassageMilestonesNameTheirChapterAndVerse)
{
    Folder f;
    // The first three letters of the reference also pick the book file. The second case cuts a
    // passage by words within one verse, and its identifiers must still be the plain verse, RUT
    // 1:2. The third crosses into a new chapter, so the chapter itself needs an identifier as
    // well.
    struct Case {
        const char* refs;
        std::vector<std::string> want;
    } cases[] = {
        {"RUT 2:3-4", {"vid=\"RUT 2:3\"", "sid=\"RUT 2:3\"", "eid=\"RUT 2:3\"", "sid=\"RUT 2:4\"", "eid=\"RUT 2:4\""}},
        {"RUT 1:2!2+1-1:2!4", {"vid=\"RUT 1:2\"", "sid=\"RUT 1:2\"", "eid=\"RUT 1:2\""}},
        {"JON 2:3-3:2", {"sid=\"JON 2:3\"", "sid=\"JON 3\"", "sid=\"JON 3:1\"", "eid=\"JON 3:2\""}},
    };
    for (const auto& c : cases) {
        Outcome r =
            run({"-q", "-e", "-F", "usx", "-R", c.refs, "-o", "-", f.p(std::string(c.refs).substr(0, 3) + ".usfm")});
        EXPECT_EQ(r.rc, 0) << r.err;
        for (const auto& w : c.want)
            EXPECT_NE(r.out.find(w), std::string::npos) << c.refs << ": " << w << "\n" << r.out;
        EXPECT_EQ(r.out.find(" :"), std::string::npos) << c.refs << ": an identifier without its chapter\n" << r.out;
        // Steps over the five characters of the attribute's opening and reads up to the closing
        // quote. Every verse identifier must hold a chapter and verse and no word part, so RUT 2:3
        // passes.
        for (std::size_t at = r.out.find("vid=\""); at != std::string::npos; at = r.out.find("vid=\"", at + 1)) {
            const std::string v = r.out.substr(at + 5, r.out.find('"', at + 5) - at - 5);
            EXPECT_TRUE(v.find('!') == std::string::npos && v.find(':') != std::string::npos) << c.refs << ": " << v;
        }
    }
}

// A problem names the reference as far as it was read: nothing before the
// book line, the book, the chapter, the verse.
TEST(Converter, ProblemsNameTheirPlace)
{
    Folder f;
    struct Case {
        std::string book;
        std::string says;
    } cases[] = {
        {"ab\xFF\n\\id GEN x\n", ":1:3: Invalid UTF-8 text read as U+FFFD"},
        {"\\id GEN x\n\\c 1\n\\p \xE9t\xE9\n", ":3:4: GEN 1: Invalid UTF-8 text read as U+FFFD"},
        {"\\id GEN x\n\\c 1\n\\p\n\\v 2 ab \xE9"
         "cd\n",
         ":4:9: GEN 1:2: Invalid UTF-8 text read as U+FFFD"},
        {"\\id GEN x\n\\ide UTF-8\n\\usfm 3.1\n", ":3:2: GEN: '\\usfm' after '\\ide'"},
        {"\\zq\n\\id GEN x\n", ":1:2: Unknown tag 'zq'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.book);
        std::ofstream(f.dir / "b.usfm", std::ios::binary) << c.book;
        Outcome r = run({f.p("b.usfm"), "--nooutput"});
        EXPECT_NE(r.err.find(f.p("b.usfm") + c.says), std::string::npos) << r.err;
        // An unknown book, chapter or verse must be left out together with its separator; a space
        // before a colon or a doubled colon would show an empty part.
        EXPECT_EQ(r.err.find(" :"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("::"), std::string::npos) << r.err;
    }
}
