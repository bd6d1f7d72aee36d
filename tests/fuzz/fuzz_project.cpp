// The project files of the editing application, read as a folder: the first
// byte of an input chooses the file the rest becomes, "Settings.xml", the
// language data "xx.ldml" or "BookNames.xml" (each beside a small fixed
// settings file), or the registry's "values.xml" in a scratch home folder.
// Oracle: a folder reads or raises ProjectXmlError, and what it offers (book file
// names, book names, language data, index characters, the reference
// environment) answers without a crash or another exception; the registry
// gives a value or nothing. The book names are also read by the book cache's
// own reader, which reads or raises its std::runtime_error.
#include "fuzz_check.h"

#include "core/projectsettings.h"
#include "inkstave/books.h"
#include "services/book/refenv.h"
#include "services/files/projectxml.h"
#include "services/files/registry.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

const char* const kSettings = R"(<?xml version="1.0" encoding="utf-8"?>
<ScriptureText><LanguageIsoCode>xx:::</LanguageIsoCode><FileNameBookNameForm>41MAT</FileNameBookNameForm>
<FileNamePostPart>TST.SFM</FileNamePostPart></ScriptureText>
)";

void readFolder(const std::filesystem::path& dir)
{
    std::unique_ptr<qs::VersantoSettings> s;
    try {
        s = std::make_unique<qs::VersantoSettings>(dir);
    } catch (const qs::ProjectXmlError&) {
        return;
    }
    for (const char* bk : {"GEN", "MAT", "JUD", "XXA", "FRT"}) {
        const std::string f = s->getBookFilename(bk);
        FUZZ_CHECK(f.find('/') == std::string::npos, "a book file name names no other folder: " + f);
        s->getLocalBook(bk, 0);
        s->getLocalBook(bk, 2);
    }
    s->get_ldml("a", "ldml.month.jan");
    s->get_ldml("l", "ldml.day.sun");
    s->getIndexList();
    s->getCollation();
    const auto& env = s->getRefEnvironment();
    try {
        env.parsebook("Mat");
    } catch (const inkstave::RefSyntaxError&) {
    }
    s->getArchiveFiles();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static fuzzcheck::ScratchDir scratch("project");
    scratch.fresh();
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto dir = scratch.path() / "TST";
    switch (data[0] % 4) {
    case 0:
        scratch.write("TST/Settings.xml", text);
        readFolder(dir);
        break;
    case 1:
        scratch.write("TST/Settings.xml", kSettings);
        scratch.write("TST/xx.ldml", text);
        readFolder(dir);
        break;
    case 2: {
        scratch.write("TST/Settings.xml", kSettings);
        scratch.write("TST/BookNames.xml", text);
        readFolder(dir);
        qs::VXEnvironment env;
        try {
            env.readBookNamesText(text);
        } catch (const std::runtime_error&) {
            break;
        }
        for (const char* bk : {"GEN", "MAT", "XXA"})
            env.localbook(bk, 0);
        try {
            env.parsebook("Ma");
        } catch (const inkstave::RefSyntaxError&) {
        }
        break;
    }
    default: {
        scratch.write("home/.config/versanto/registry/LocalMachine/software/versanto/8/values.xml", text);
        if (auto key = qs::openkey("Versanto/8", scratch.path() / "home"))
            qs::queryvalue(*key, "Settings_Directory");
        qs::get_vxsettings(scratch.path() / "home");
        break;
    }
    }
    return 0;
}
