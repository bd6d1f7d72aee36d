// Illustration-rights requests: the request and permission forms carry
// their fields form-encoded in order, missing publication details get
// placeholders, and the offline letter holds every detail.
#include "core/picrights.h"
#include "core/project.h"
#include "core/view.h"
#include "services/ini.h"
#include "tempdir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using qs::Value;

namespace {

// Both addresses already hold a query, so the fields are appended with "&". The request form's
// fields are matched by position in the list, the permission form's by key, for example "user" to
// entry.u.
const nlohmann::json kSettings = nlohmann::json::parse(R"({
  "requestForm": {"address": "https://forms.test/req?x=1", "fields": ["a1","a2","a3","a4","a5","a6","a7","a8","a9","a10"]},
  "permissionForm": {"address": "https://forms.test/perm?x=1", "fields": {"user": "u", "registered": "r",
     "pubentity": "pe", "copiesprinted": "cp", "content": "ct", "kind": "k", "illustrations": "il"}},
  "office": {"title": "Rights Office", "address": ["1 Test Road", "Testville"], "email": "rights@test"},
  "holderAbbreviations": "short names"})");

// The view model is given the addresses of tree and user. It is declared last so that it is
// destroyed first, while both still exist; keep that order when adding members.
struct RightsView {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::unique_ptr<qs::ViewModel> v;
    RightsView()
    {
        tmp.copyIn(fs::path(QS_SOURCEDIR) / "data" / "sample" / "BSB", "BSB");
        // The padding around the first name is deliberate: getUserName must return the first line
        // trimmed.
        tmp.write(tmp.path / "localUsers.txt", "  Ana Typesetter \nSomeone Else\n");
        tree.addTreedir(tmp.path);
        v = std::make_unique<qs::ViewModel>(&tree, &user, "/macros");
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the set-up goes on.
        EXPECT_TRUE(v->setPrjid("BSB", ""));
        v->setConfigId("Default");
    }
};

} // namespace

TEST(PicRights, FormEncodingAndRequestForm)
{
    // A space becomes "+", so a real plus must become %2B. The accented letter is encoded as its
    // two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(qs::formEncode("a b&c=d/é+"), "a+b%26c%3Dd%2F%C3%A9%2B");
    RightsView rv;
    EXPECT_EQ(qs::getUserName(*rv.v), "Ana Typesetter");
    rv.v->setvar("pubentity", "Bible & Co");
    const std::string url = qs::requestFormURL(*rv.v, {"ab01234", "cn00002"}, kSettings);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(url.rfind("https://forms.test/req?x=1&entry.a1=", 0), 0u) << url;
    // The picture codes are joined with a comma and a space before encoding, hence "%2C+" between
    // them.
    EXPECT_NE(url.find("&entry.a2=Ana+Typesetter&entry.a3=Bible+%26+Co&entry.a4=ab01234%2C+cn00002&entry.a5=1.+I+am"),
              std::string::npos)
        << url;
    EXPECT_NE(url.find("&entry.a9=Yes%2C+I+agree.&entry.a10=Yes"), std::string::npos) << url;
    EXPECT_EQ(url.find(' '), std::string::npos);
}

TEST(PicRights, PermissionPlaceholdersFormAndLetter)
{
    RightsView rv;
    qs::ViewModel& v = *rv.v;
    v.setvar("country", "Ruritania");
    // False means that something had to be filled in. The second call below finds nothing empty
    // and returns true, so the result does not tell real details from placeholders.
    EXPECT_FALSE(qs::fillPublicationPlaceholders(v)) << "seven details were missing";
    EXPECT_EQ(v.getvar("copiesprinted"), "<99>");
    EXPECT_EQ(v.getvar("pubentity"), "<Publishing Entity>");
    EXPECT_EQ(v.getvar("country"), "Ruritania");
    EXPECT_TRUE(qs::fillPublicationPlaceholders(v)) << "placeholders count as set";

    // Real values replace the placeholder "<99>" before the address is built.
    v.setvar("copiesprinted", "500");
    v.setvar("pubtype", "Portion");
    const std::string url = qs::permissionFormURL(v, {"ab01234"}, {"RUT", "JON"}, kSettings);
    EXPECT_EQ(url.rfind("https://forms.test/perm?x=1&entry.u=Ana+Typesetter&entry.r=No&entry.pe=", 0), 0u) << url;
    // The expected content text keeps a bare comma, unlike the encoded commas in the request form.
    // The book list follows the kind in brackets, joined by spaces here but by commas in the
    // request's code list.
    EXPECT_NE(url.find("&entry.cp=500&"), std::string::npos) << url;
    EXPECT_NE(url.find("&entry.ct=Scripture,+including+Study+Bible&entry.k=Portion+%28RUT+JON%29&entry.il=ab01234"),
              std::string::npos)
        << url;

    // This setting decides whether the abbreviations text from the office settings appears in the
    // letter; the last check turns it off and expects the text to be gone.
    v.set("c_sensitive", Value(true));
    const std::string letter = qs::permissionLetter(v, {"ab01234", "cn00002"}, {"RUT"}, kSettings);
    for (const char* want :
         {"\nTO: Rights Office\n1 Test Road\nTestville\n", "\tRuritania, <Language>, <Language code>\n",
          "4. The kind of book:\tPortion (RUT)\n", "printed:\t500 copies\n", "\t2 illustrations:\nab01234, cn00002\n",
          "short names", "\nThank you,\nAna Typesetter\n<Publishing Entity>\n"})
        EXPECT_NE(letter.find(want), std::string::npos) << want << "\n---\n" << letter;
    v.set("c_sensitive", Value(false));
    EXPECT_EQ(qs::permissionLetter(v, {"x"}, {"RUT"}, kSettings).find("short names"), std::string::npos);
}
