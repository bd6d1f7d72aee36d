// What the desktop's helpers compute without a display: the font button's
// label and the error report.
#include "ui/errorreport.h"
#include "ui/fontlabel.h"

#include <gtest/gtest.h>

using qs::buildErrorReport;
using qs::ErrorReportInput;
using qs::FontRef;

TEST(FontLabel, FamilyOverTheStyleLine)
{
    EXPECT_EQ(qs::fontButtonLabel(std::nullopt), "Set Font...");
    // Without a style the line break stays, so the label keeps an empty second line.
    EXPECT_EQ(qs::fontButtonLabel(FontRef("Charis SIL", std::nullopt)), "Charis SIL\n");
    FontRef condensed("Gentium", std::string("Condensed Bold Italic"));
    // The extra word Condensed is shown alone and Bold Italic is left off, whereas a style that is
    // only Bold Italic is shown whole.
    EXPECT_EQ(qs::fontButtonLabel(condensed), "Gentium\nCondensed");
    FontRef bi("Gentium", std::string("Bold Italic"));
    EXPECT_EQ(qs::fontStyleLine(bi), "Bold Italic");
    FontRef faked("Padauk", std::nullopt);
    // Embolden and slant imitate a style the font does not have, and the parentheses set them
    // apart from a real one.
    faked.feats.set("embolden", std::string("2"));
    faked.feats.set("slant", std::string("0.2"));
    EXPECT_EQ(qs::fontStyleLine(faked), "(bold) (italic)");
}

TEST(ErrorReport, SupportAddressGetsTheVersionAndTheNotice)
{
    ErrorReportInput in;
    in.text = "A";
    in.secondary = "B";
    in.copy2clip = true;
    in.version = "3.0 (abc)";
    in.versionStr = "3.0";
    const auto r = buildErrorReport(in);
    ASSERT_TRUE(r.clipboard);
    // No recipient is set, so the support address is used, and with it comes the version line.
    EXPECT_EQ(*r.clipboard, std::string("Mailto: <") + qs::kSupportAddress + ">\n\nA\nB\nQuireset Version 3.0 (abc)");
    EXPECT_EQ(*r.secondary, "B\nQuireset Version 3.0 (abc)\n\n" + std::string(18, ' ') +
                                "[This message has been copied to the clipboard.]");
    EXPECT_EQ(*r.title, "Quireset Version 3.0");
}

TEST(ErrorReport, OtherRecipientsAndMissingSecondary)
{
    ErrorReportInput in;
    in.text = "The letter";
    in.secondary = std::nullopt;
    in.copy2clip = true;
    auto r = buildErrorReport(in);
    // With no secondary text the notice stands alone, without the blank line that otherwise
    // precedes it.
    EXPECT_EQ(*r.secondary, std::string(18, ' ') + "[This message has been copied to the clipboard.]");

    in.secondary = "Dear office";
    // The input is reused, so copying is still on. Another recipient gets no version line, and the
    // notice names the address instead.
    in.who2email = "permissions@example.org";
    in.title = "Quireset";
    r = buildErrorReport(in);
    EXPECT_EQ(*r.clipboard, "Mailto: <permissions@example.org>\n\nThe letter\nDear office");
    EXPECT_EQ(*r.secondary, "Dear office\nThe letter above has been copied to the clipboard.\nSend it by e-mail to: "
                            "permissions@example.org");
    EXPECT_EQ(*r.title, "Quireset");

    ErrorReportInput plain;
    plain.text = "x";
    r = buildErrorReport(plain);
    EXPECT_FALSE(r.clipboard);
    // The result is an empty string, not an absent one.
    EXPECT_EQ(r.secondary, std::optional<std::string>(""));
}
