/*
 * Holds the fixed tables of book codes and answers lookups on them by code, position, chapter
 * count and number. One Tables object is built from the slot list on the first call of an accessor
 * and is not changed afterwards, so the references handed out stay valid while the program runs. A
 * book's place in the slot list matters: its two-digit code and the ranges of the canonical order
 * are counted from it. Lookups by value don't fail on unknown input but return -1, 0 or an empty
 * string.
 */
#include "inkstave/books.h"

#include "inkstave/text.h"

#include <algorithm>

namespace inkstave {

namespace {

// code|chapters per slot, in slot order.
constexpr std::string_view kBookList =
    "GEN|50 EXO|40 LEV|27 NUM|36 DEU|34 JOS|24 JDG|21 RUT|4 1SA|31 2SA|24 1KI|22 2KI|25 "
    "1CH|29 2CH|36 EZR|10 NEH|13 EST|10 JOB|42 PSA|150 PRO|31 ECC|12 SNG|8 ISA|66 JER|52 "
    "LAM|5 EZK|48 DAN|12 HOS|14 JOL|3 AMO|9 OBA|1 JON|4 MIC|7 NAM|3 HAB|3 ZEP|3 HAG|2 "
    "ZEC|14 MAL|4 ZZZ|0 "
    "MAT|28 MRK|16 LUK|24 JHN|21 ACT|28 ROM|16 1CO|16 2CO|13 GAL|6 EPH|6 PHP|4 COL|4 "
    "1TH|5 2TH|3 1TI|6 2TI|4 TIT|3 PHM|1 HEB|13 JAS|5 1PE|5 2PE|3 1JN|5 2JN|1 3JN|1 "
    "JUD|1 REV|22 "
    "TOB|14 JDT|16 ESG|10 WIS|19 SIR|51 BAR|6 LJE|1 S3Y|1 SUS|1 BEL|1 1MA|16 2MA|15 "
    "3MA|7 4MA|18 1ES|9 2ES|16 MAN|1 PS2|1 "
    "ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 "
    "XXA|999 XXB|999 XXC|999 XXD|999 XXE|999 XXF|999 XXG|999 "
    "FRT|0 BAK|999 OTH|999 XXS|0 "
    "ZZZ|0 ZZZ|0 ZZZ|0 "
    "INT|999 CNC|999 GLO|999 TDX|999 NDX|999 DAG|14 "
    "ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 ZZZ|0 "
    "LAO|1";

// These codes can't be had from the slot position, since the two-digit numbering ends with XXF at
// 99. FRT and XXS get a code here although they have no chapters.
const std::vector<std::pair<std::string, std::string>> kEndBookCodes = {
    {"XXG", "100"}, {"FRT", "A0"}, {"BAK", "A1"}, {"OTH", "A2"}, {"INT", "A7"}, {"CNC", "A8"},
    {"GLO", "A9"},  {"TDX", "B0"}, {"NDX", "B1"}, {"DAG", "B2"}, {"LAO", "C3"}, {"XXS", "101"}};

struct Tables {
    std::vector<BookSlot> slots;
    std::vector<std::string> all;
    std::unordered_map<std::string, int> order;
    std::vector<std::string> byIndex;
    std::unordered_map<std::string, int> chapters;
    std::vector<std::string> oneCh;
    std::map<std::string, std::string> codes;
    std::map<std::string, int> numbers;
    std::vector<std::string> canonical;
    std::unordered_map<std::string, int> canonicalIdx;
    std::vector<std::string> hebrew;
    std::vector<std::string> nonScripture;

    // The steps build on each other: the slots come first, the numbers need the finished codes,
    // and the canonical index needs the finished order.
    Tables()
    {
        for (const auto& item : splitWs(kBookList)) {
            auto parts = split(item, "|");
            slots.push_back({parts[0], leadingInt(parts[1])});
        }
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const auto& s = slots[i];
            chapters[s.code] = s.chapters;
            // ZZZ fills unused slots. It is skipped only after its slot has been counted, so the
            // books behind it keep their numbers.
            if (s.code == "ZZZ")
                continue;
            all.push_back(s.code);
            // Books without chapters get no index. The index therefore runs without gaps and
            // differs from the slot: MAT is in slot 40, has code 41 and index 39.
            if (s.chapters != 0) {
                order[s.code] = static_cast<int>(byIndex.size());
                byIndex.push_back(s.code);
            }
            if (s.chapters == 1)
                oneCh.push_back(s.code);
            if (i < 99 && s.chapters != 0) {
                std::string num = std::to_string(i + 1);
                codes[s.code] = num.size() < 2 ? "0" + num : num;
            }
        }
        for (const auto& [code, num] : kEndBookCodes)
            codes[code] = num;
        for (const auto& [code, num] : codes)
            numbers[code] = booknum(num);

        std::vector<std::string> head = {"FRT", "INT"};
        canonical = head;
        // Slots 0 to 38 run from GEN to MAL, 67 to 84 from TOB to PS2 and 40 to 66 from MAT to
        // REV. Inserting a slot in the list shifts these bounds and the codes.
        for (int i = 0; i < 39; ++i)
            canonical.push_back(slots[i].code);
        for (int i = 67; i < 85; ++i)
            canonical.push_back(slots[i].code);
        canonical.push_back("DAG");
        canonical.push_back("LAO");
        for (int i = 40; i < 67; ++i)
            canonical.push_back(slots[i].code);
        // XXM stands in this order but has no slot, so canonicalIndex() knows it while bookIndex()
        // gives -1.
        for (const char* c :
             {"XXA", "XXB", "XXC", "XXD", "XXE", "XXF", "XXG", "XXM", "XXS", "GLO", "TDX", "NDX", "CNC", "OTH", "BAK"})
            canonical.push_back(c);
        for (std::size_t i = 0; i < canonical.size(); ++i)
            canonicalIdx[canonical[i]] = static_cast<int>(i);
        hebrew = splitWs("GEN EXO LEV NUM DEU JOS JDG 1SA 2SA 1KI 2KI ISA JER EZK HOS JOL AMO OBA "
                         "JON MIC NAM HAB ZEP HAG ZEC MAL PSA PRO JOB SNG RUT LAM ECC EST DAN EZR "
                         "NEH 1CH 2CH");
        nonScripture = splitWs("FRT INT GLO TDX NDX CNC OTH BAK XXA XXB XXC XXD XXE XXF XXG XXM XXS");
    }
};

const Tables& tables()
{
    // Initialising a local static is thread-safe, and later calls only read.
    static const Tables t;
    return t;
}

} // namespace

const std::vector<BookSlot>& bookSlots()
{
    return tables().slots;
}
const std::vector<std::string>& allbooks()
{
    return tables().all;
}
const std::unordered_map<std::string, int>& books()
{
    return tables().order;
}

int bookIndex(std::string_view code)
{
    const auto& m = tables().order;
    auto it = m.find(std::string(code));
    return it == m.end() ? -1 : it->second;
}

// The inverse of bookIndex(). An index out of range, including its -1, gives a reference to a
// static empty string.
const std::string& bookAt(int index)
{
    static const std::string empty;
    const auto& v = tables().byIndex;
    return index >= 0 && index < static_cast<int>(v.size()) ? v[index] : empty;
}

// An unknown code gives 0, the same as FRT, so 0 does not prove that a book exists.
int chaps(std::string_view code)
{
    const auto& m = tables().chapters;
    auto it = m.find(std::string(code));
    return it == m.end() ? 0 : it->second;
}

const std::vector<std::string>& oneChbooks()
{
    return tables().oneCh;
}

bool isOneChapterBook(std::string_view code)
{
    return chaps(code) == 1;
}

const std::map<std::string, std::string>& bookcodes()
{
    return tables().codes;
}
const std::map<std::string, int>& booknumbers()
{
    return tables().numbers;
}

// The letter counts as tens above 100: A0 gives 110, B2 gives 122 and C3 gives 133. Plain codes
// keep their value, so 100 and 101 stay below A0 and the numbers sort where the text of the codes
// would not.
int booknum(std::string_view s)
{
    if (s.empty())
        return 0;
    if (s[0] == 'A' || s[0] == 'B' || s[0] == 'C')
        return 100 + (s[0] - 'A' + 1) * 10 + leadingInt(s.substr(1));
    return leadingInt(s);
}

const std::vector<std::string>& canonicalOrder()
{
    return tables().canonical;
}
const std::unordered_map<std::string, int>& canonicalIndex()
{
    return tables().canonicalIdx;
}
const std::vector<std::string>& hebOrder()
{
    return tables().hebrew;
}
const std::vector<std::string>& nonScriptureBooks()
{
    return tables().nonScripture;
}

} // namespace inkstave
