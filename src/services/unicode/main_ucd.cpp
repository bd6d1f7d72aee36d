// qs_ucd: builds the serialised character database and looks properties up.
//   qs_ucd SOURCE OUTPUT   SOURCE: the database in XML (flat file, or a zip
//                          holding it) or a folder of the text files
//                          (UnicodeData.txt ...); OUTPUT compressed when it
//                          ends ".bz2"
//   qs_ucd HEX PROPERTY    prints one property of a code point
//   qs_ucd                 prints a few sample look-ups
#include "inkstave/text.h"
#include "services/unicode/ucd.h"
#include "services/unicode/ucdbuild.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {
bool isHex(const std::string& s)
{
    return !s.empty() && s.size() <= 6 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}
} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && isHex(argv[1]) && !std::filesystem::exists(argv[1])) {
            const auto cp = static_cast<char32_t>(std::stoul(argv[1], nullptr, 16));
            std::printf("%s\n", qs::ucdValueText(qs::defaultUcd().get(cp, argv[2])).c_str());
            return 0;
        }
        if (argc == 3) {
            qs::buildUcdFile(argv[1], argv[2]);
            return 0;
        }
        if (argc == 1) {
            const std::string sample = "\xC3\x85ngstr\xC3\xB6m \xEA\xB0\x80"; // Ångström 가
            std::printf("sc(0041) = %s\n", qs::get_ucd(0x41, "sc").c_str());
            std::printf("na(3400) = %s\n", qs::get_ucd(0x3400, "na").c_str());
            std::printf("NFD: %s\n", qs::struni(qs::normal_ucd(sample, "NFD")).c_str());
            std::printf("NFC: %s\n", qs::struni(qs::normal_ucd(sample, "NFC")).c_str());
            return 0;
        }
        std::fprintf(stderr, "usage: qs_ucd SOURCE OUTPUT | qs_ucd HEX PROPERTY | qs_ucd\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qs_ucd: %s\n", e.what());
        return 1;
    }
}
