// The picture-list editor's rows without a display: position codes both
// ways, location keys, anchors, multi-row edits, the refused selection and
// the copy back into the records.
#include "mainwindow/pictures/picrows.h"
#include "services/pictures/piclist.h"

#include <gtest/gtest.h>

using namespace qs::window;

TEST(PicRows, PositionCodeReadIntoTheForm)
{
    struct Case {
        const char* code;
        const char* size;
        const char* vert;
        const char* horiz;
        double lines;
    };
    // The expected vertical place keeps the size letter: "Pct" is page size, side c and place
    // "Pt". Parts left out are filled in, so "P" alone is centred both ways. Without a size
    // letter, a side makes it a column picture ("ti") and no side a span ("t"), as does an empty
    // code. The count is cut to two decimals, not rounded: 2.567 gives 2.56.
    for (const Case& c :
         {Case{"Pct", "page", "Pt", "c", 0}, Case{"Pl", "page", "Pc", "l", 0}, Case{"P", "page", "Pc", "c", 0},
          Case{"pr2", "col", "p", "r", 2}, Case{"ti", "col", "t", "i", 0}, Case{"Fb", "full", "Fb", "c", 0},
          Case{"cl2.567", "col", "c", "l", 2.56}, Case{"t", "span", "t", "", 0}, Case{"", "span", "t", "", 0}}) {
        const PicPosForm f = readPgpos(c.code);
        EXPECT_EQ(f.size, c.size) << c.code;
        EXPECT_EQ(f.vert, c.vert) << c.code;
        EXPECT_EQ(f.horiz, c.horiz) << c.code;
        EXPECT_DOUBLE_EQ(f.lines, c.lines) << c.code;
    }
    // When the caller names the size, a missing side reads as "-", the form's entry for no side,
    // where the bare "t" above gives an empty one.
    EXPECT_EQ(readPgpos("b", "span").horiz, "-");
}

TEST(PicRows, PositionCodeComposedFromTheForm)
{
    // The side goes between the size letter and the place, so "Pt" with c gives "Pct". A page
    // centred both ways shrinks to "P", and "-" writes nothing.
    EXPECT_EQ(composePgpos("Pt", "c", 0), "Pct");
    EXPECT_EQ(composePgpos("Pc", "c", 0), "P");
    EXPECT_EQ(composePgpos("Pc", "l", 0), "Pl");
    EXPECT_EQ(composePgpos("Pb", "-", 0), "Pb");
    EXPECT_EQ(composePgpos("t", "l", 0), "tl");
    EXPECT_EQ(composePgpos("p", "r", 2), "pr2");
    EXPECT_EQ(composePgpos("c", "l", 2.5), "cl2.5");
    EXPECT_EQ(composePgpos("t", "-", 3), "t") << "only paragraphs and cut-outs count lines";
    // What the form reads, it writes back.
    for (const char* code : {"Pct", "Pl", "tl", "pr2", "cr3", "Fl"}) {
        const PicPosForm f = readPgpos(code);
        EXPECT_EQ(composePgpos(f.vert, f.horiz, f.lines), code);
    }
}

TEST(PicRows, LocationKeys)
{
    // The key is made of column count, size and place. Counts are dropped, and so is a paragraph's
    // side: "pl2" gives "2-col-p". With one column, "col" and "span" are left out as well, and
    // "ti" is just "1-t".
    EXPECT_EQ(getLocnKey(2, "col", "pl2"), "2-col-p");
    EXPECT_EQ(getLocnKey(1, "col", "ti"), "1-t");
    EXPECT_EQ(getLocnKey(2, "page", "Pct"), "page");
    EXPECT_EQ(getLocnKey(2, "span", "B"), "2-span-b");
    EXPECT_EQ(getLocnKey(2, "col", "c3"), "2-col-c");
    EXPECT_EQ(getLocnKey(1, "span", "B"), "1-b");
    // A bare "h" gets the centre added, and the outer side o of "bo" is drawn as the right.
    EXPECT_EQ(getLocnKey(2, "col", "h"), "2-col-hc");
    EXPECT_EQ(getLocnKey(1, "page", ""), "1-page-");
    EXPECT_EQ(getLocnKey(2, "col", "bo"), "2-col-br");
}

// Each key of the location sheet has its own cell; any other key the
// fallback cell.
TEST(PicRows, LocationSheetCells)
{
    EXPECT_EQ(locPreviewCell("1"), std::make_pair(0, 0));
    EXPECT_EQ(locPreviewCell("1-p"), std::make_pair(7, 0));
    EXPECT_EQ(locPreviewCell("2"), std::make_pair(3, 1));
    EXPECT_EQ(locPreviewCell("2-col-tr"), std::make_pair(7, 2));
    EXPECT_EQ(locPreviewCell("page"), std::make_pair(3, 3));
    // These two go the whole way from a stored code to a cell. They become "2-col-c" and
    // "1-page-", and both end at the fallback cell.
    EXPECT_EQ(locPreviewCell(getLocnKey(2, "col", "c3")), std::make_pair(7, 3));
    EXPECT_EQ(locPreviewCell(getLocnKey(1, "page", "")), std::make_pair(7, 3));
}

// The position dialog's choices, the code it shows and the stored codes it
// reads back.
TEST(PicRows, PositionDialogCodes)
{
    // Puts a blank after every code, so the expected strings end in one. The order counts too,
    // since the default below is an index into the same list.
    auto codes = [](const std::vector<PosChoice>& v) {
        std::string s;
        for (const auto& c : v)
            s += c.code + " ";
        return s;
    };
    EXPECT_EQ(codes(pgPosChoices("page", true)), "Pt Pc Pf Pb ");
    EXPECT_EQ(codes(pgPosChoices("full", false)), "Ft Fc Fb ");
    EXPECT_EQ(codes(pgPosChoices("span", false)), "t b B ");
    EXPECT_EQ(codes(pgPosChoices("col", false)), "t b h p c ");
    // Index 1 of the page choices is "Pc", the centre; index 0 for a column is "t".
    EXPECT_EQ(defaultPgPosChoice("page"), 1);
    EXPECT_EQ(defaultPgPosChoice("col"), 0);
    EXPECT_EQ(codes(horizChoices("col", "p")), "l c r i o - ");
    EXPECT_EQ(codes(horizChoices("col", "t")), "l r i o - ") << "no centre at the top of a column";
    EXPECT_EQ(codes(horizChoices("page", "Pt")), "l c r i o - ");

    EXPECT_EQ(dialogPosCode("Pt", "l", 0), "Plt");
    EXPECT_EQ(dialogPosCode("t", "l", 0), "tl");
    EXPECT_EQ(dialogPosCode("p", "l", 2), "pl2");
    EXPECT_EQ(dialogPosCode("b", "-", 0), "b");
    // An empty vertical place counts as c, so the side still gives a complete code.
    EXPECT_EQ(dialogPosCode("", "r", 0), "cr");
    // Stored codes read back into what the dialog shows.
    struct Case {
        const char* code;
        const char* size;
        const char* vert;
        const char* horiz;
        double lines;
    };
    // Unlike readPgpos, this keeps the size letter apart from the place: "Plt" gives P, t and l. A
    // code without a side, such as "B", leaves the side empty.
    for (const Case& c : {Case{"Plt", "P", "t", "l", 0}, Case{"Fcb", "F", "b", "c", 0}, Case{"tl", "", "t", "l", 0},
                          Case{"pl2", "", "p", "l", 2}, Case{"B", "", "B", "", 0}, Case{"cr1.5", "", "c", "r", 1.5}}) {
        const auto p = parseDialogPos(c.code);
        ASSERT_TRUE(p) << c.code;
        EXPECT_EQ(p->sizeLetter, c.size) << c.code;
        EXPECT_EQ(p->vert, c.vert) << c.code;
        EXPECT_EQ(p->horiz, c.horiz) << c.code;
        EXPECT_DOUBLE_EQ(p->lines, c.lines) << c.code;
        // The composer wants the size letter joined to the place and "-" for no side, so the
        // parsed parts are put into that form first.
        const std::string vert = p->sizeLetter + p->vert;
        EXPECT_EQ(dialogPosCode(vert, p->horiz.empty() ? "-" : p->horiz, p->lines), c.code) << "written back the same";
    }
    // Each is refused as a whole, with no partial result: an unknown place, an unknown letter
    // after P, a blank inside, and text after the count.
    for (const char* bad : {"xl", "Pq", "t l", "tl2x"})
        EXPECT_FALSE(parseDialogPos(bad)) << bad;
}

TEST(PicRows, CreditBoxSettings)
{
    // An empty setting is not an error but the default: bottom left, unrotated, no box style.
    const auto dflt = parseCreditBox("");
    ASSERT_TRUE(dflt);
    EXPECT_EQ(composeCreditBox(*dflt), "bl,0,None");
    const auto b = parseCreditBox("tr,-90,box");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->vpos, "t");
    EXPECT_EQ(b->hpos, "r");
    EXPECT_EQ(b->rotation, "-90");
    EXPECT_EQ(b->style, "box");
    // Empty parts are allowed when composing: no vertical place leaves the bare side "o", and an
    // empty rotation is written as 0.
    EXPECT_EQ(composeCreditBox({"", "o", "", "plain"}), "o,0,plain");
    // Refused are a rotation of 45, an unknown position letter, two parts instead of three, and a
    // style with a blank in it.
    for (const char* bad : {"tr,45,box", "xl,0,None", "tr,0", "tr,0,a b"})
        EXPECT_FALSE(parseCreditBox(bad)) << bad;
}

TEST(PicRows, AnchorsAreTidied)
{
    // The book code is put in capitals, digits and all, and the colon between chapter and verse
    // becomes a full stop.
    EXPECT_EQ(normaliseAnchor("jhn 3:16"), "JHN 3.16");
    EXPECT_EQ(normaliseAnchor("2co 5:17"), "2CO 5.17");
    EXPECT_EQ(normaliseAnchor("JHN 3 : 16"), "JHN 3:16");
}

namespace {

// The records are out of reference order on purpose. GEN has a scale that is no number and no
// caption, and FRT has a media letter that is not permitted. Later tests count on these details,
// so change them with care.
qs::Piclist sampleList()
{
    qs::Piclist list;
    list.addpic({{"anchor", "MRK 1.9"},
                 {"src", "ab01234.jpg"},
                 {"size", "span"},
                 {"pgpos", "t"},
                 {"scale", "1"},
                 {"destfile", "ab01234.jpg"},
                 {"caption", "Baptism"}});
    list.addpic({{"anchor", "GEN 1.1"},
                 {"src", "x.png"},
                 {"size", "col"},
                 {"pgpos", "tl"},
                 {"scale", "oops"},
                 {"destfile", "x.png"}});
    list.addpic({{"anchor", "FRT 1.1"}, {"src", "y.png"}, {"size", "col"}, {"pgpos", "bl"}, {"media", "pq"}});
    return list;
}

} // namespace

TEST(PicRows, LoadsInReferenceOrderFilteredByBook)
{
    qs::Piclist list = sampleList();
    PicRows rows;
    rows.load(&list);
    ASSERT_EQ(rows.rows().size(), 3u);
    EXPECT_EQ(rows.rows()[0][pcAnchor], "GEN 1.1");
    EXPECT_EQ(rows.rows()[1][pcAnchor], "MRK 1.9");
    EXPECT_EQ(rows.rows()[2][pcAnchor], "FRT 1.1") << "peripheral books after the scripture";
    EXPECT_EQ(rows.rows()[0][pcScale], "100") << "a scale that is no number shows as 100 %";
    EXPECT_EQ(rows.rows()[2][pcMedia], "p") << "only permitted letters stay";
    EXPECT_EQ(rows.rows()[0][pcMedia], "paw") << "no media: the series' default";
    // Loading selects the first row, so the form has something to edit at once.
    EXPECT_EQ(rows.selected(), std::vector<int>{0});

    rows.load(&list, {"GEN", "FRT"});
    EXPECT_EQ(rows.rows().size(), 2u);
}

TEST(PicRows, MultiRowEditsAndTheCopyBack)
{
    qs::Piclist list = sampleList();
    PicRows rows;
    rows.load(&list);
    ASSERT_TRUE(rows.select({0, 1, 2}));
    // edit returns the rows it changed. With several rows selected the scale goes to all three,
    // while anchor and caption change none and return an empty result.
    EXPECT_EQ(rows.edit(pcScale, "80").size(), 3u);
    EXPECT_TRUE(rows.edit(pcAnchor, "EXO 1.1").empty()) << "the anchor is one row's";
    EXPECT_TRUE(rows.edit(pcCaption, "all").empty());
    // "None" stands for no mirroring, so the copy back leaves the record without a mirror key.
    rows.edit(pcMirror, "None");

    // Row numbers follow the sorted rows, not the order of the list: 1 is MRK and 0 is GEN.
    ASSERT_TRUE(rows.select({1}));
    rows.edit(pcCaption, "John baptises");
    ASSERT_TRUE(rows.select({0}));
    // GEN is already "col", so this edit changes nothing and its destfile must survive.
    rows.edit(pcSize, "col");
    rows.edit(pcPgpos, "cl2");
    rows.writeBack(list);

    // Rows hold per cent and records a factor, so 80 is stored as 0.8, also over GEN's unusable
    // scale.
    for (qs::Picture* p : list.get_pics())
        EXPECT_EQ(p->str("scale"), "0.8") << p->str("anchor");
    // These point at the list's own records. The second writeBack below is therefore seen through
    // the same pointer, without another search.
    const auto mrk = list.find({{"anchor", "MRK 1.9"}});
    ASSERT_EQ(mrk.size(), 1u);
    EXPECT_EQ(mrk[0]->str("caption"), "John baptises");
    EXPECT_EQ(mrk[0]->str("destfile"), "ab01234.jpg") << "a caption keeps the converted copy";
    EXPECT_FALSE(mrk[0]->has("mirror"));
    const auto gen = list.find({{"anchor", "GEN 1.1"}});
    EXPECT_TRUE(gen[0]->has("destfile")) << "same size: nothing to convert again";
    EXPECT_EQ(gen[0]->str("pgpos"), "cl2");

    ASSERT_TRUE(rows.select({1}));
    // MRK was a span until now, so this is a real change of size.
    rows.edit(pcSize, "col");
    rows.writeBack(list);
    EXPECT_FALSE(mrk[0]->has("destfile")) << "a new size needs a new converted copy";
}

TEST(PicRows, ARowWithoutAnchorHoldsTheSelection)
{
    qs::Piclist list = sampleList();
    PicRows rows;
    rows.load(&list);
    // The record joins the list at once, before it has an anchor, and the new row becomes the
    // selected one.
    const int added = rows.add(list, PicRow{});
    EXPECT_EQ(list.size(), 4u);
    EXPECT_FALSE(rows.select({0})) << "the new row has no anchor yet";
    EXPECT_EQ(rows.selected(), std::vector<int>{added}) << "the form still edits the new row";
    rows.edit(pcAnchor, "LUK 2.1");
    EXPECT_TRUE(rows.select({0}));

    // The selection moved to row 0 just above. Without this step removeSelected would take GEN
    // away instead of the new picture.
    ASSERT_TRUE(rows.select({added}));
    rows.writeBack(list);
    EXPECT_EQ(list.find({{"anchor", "LUK 2.1"}}).size(), 1u);
    // Takes the picture out of the list itself, with no further writeBack.
    rows.removeSelected(list);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(list.find({{"anchor", "LUK 2.1"}}).empty());
}

TEST(PicRows, HiddenRowsAreNeitherFoundNorWritten)
{
    qs::Piclist list = sampleList();
    PicRows rows;
    rows.load(&list);
    rows.visible = [](const PicRow& r) { return r[pcAnchor] != "GEN 1.1"; };
    EXPECT_EQ(rows.find("GEN 1.1"), -1);
    // The index counts all rows, hidden ones too, so MRK stays at 1 although GEN before it is not
    // visible.
    EXPECT_EQ(rows.find("MRK 1.9"), 1);
    // Selecting and editing by index still work on a hidden row; it is the copy back that passes
    // it over.
    ASSERT_TRUE(rows.select({0}));
    rows.edit(pcCaption, "hidden");
    rows.writeBack(list);
    // GEN has no caption in the sample, so an empty one here means that nothing was written.
    EXPECT_EQ(list.find({{"anchor", "GEN 1.1"}})[0]->str("caption"), "");
}
