#include "services/book/changes.h"

#include "inkstave/utils.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "inkstave/text.h"

namespace qs {

using inkstave::Match;
using inkstave::Regex;
using inkstave::RegexError;

const char* const chgsHeader =
    "# This (changes.txt) file is for configuration-specific changes (not affecting other configs).\n"
    "# More generic project-wide changes can be specified in ProofsheetChanges.txt.\n"
    "include \"../../../ProofsheetChanges.txt\"\n";

void printError(const std::string& msg)
{
    std::cout << msg << std::endl;
}

std::optional<ContextFn> make_contextsfn(const std::string& bk, const std::vector<std::optional<Regex>>& pats)
{
    auto list = std::make_shared<std::vector<Regex>>();
    for (const auto& p : pats)
        if (p)
            list->push_back(*p);
    if (list->empty())
        return std::nullopt;
    return ContextFn([bk, list](const SubstFn& fn, const std::string& book, std::string_view text) -> std::string {
        if (!bk.empty() && bk != book)
            return std::string(text);
        std::function<std::string(std::size_t, std::string_view)> apply = [&](std::size_t level,
                                                                              std::string_view t) -> std::string {
            if (level == list->size())
                return fn(t);
            return (*list)[level].sub([&](const Match& m) { return apply(level + 1, m.group()); }, t);
        };
        return apply(0, text);
    });
}

Regex chapterPattern(int chapter)
{
    return Regex(R"((?<=\\c )" + std::to_string(chapter) + R"(\D).*?(?=\\c\s|\Z))", Regex::DotAll);
}

Regex chapterIntroPattern(int chapter)
{
    return Regex(R"((?<=\\c )" + std::to_string(chapter) + R"(\D).*?(?=\\[cv]\s|\Z))", Regex::DotAll);
}

Regex versePattern(int chapter, std::string_view verse)
{
    return Regex(R"(\\c )" + std::to_string(chapter) + R"(\D(?:(?!\\c\s).)*?\K\\v )" + Regex::escape(verse) +
                     R"(\D.*?(?=\\[cv]\s|\Z))",
                 Regex::DotAll);
}

namespace {

bool isBookCode(std::string_view s)
{
    if (s.size() != 3)
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return !(s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9');
}

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A verse with an optional part letter: "5", "5a".
bool verseText(std::string_view s, int& num, std::string& letter)
{
    std::size_t k = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9')
        ++k;
    if (k == 0 || k + 1 < s.size())
        return false;
    if (k < s.size() && !(s[k] >= 'a' && s[k] <= 'z'))
        return false;
    num = inkstave::leadingInt(s, -1);
    letter = std::string(s.substr(k));
    return num >= 0;
}

} // namespace

std::vector<RefPiece> simpleRefList(std::string_view refs, const std::string& /*bk*/)
{
    std::vector<RefPiece> out;
    std::string book;
    int chapter = 0;
    bool inVerses = false;
    std::string text(refs);
    std::replace(text.begin(), text.end(), ';', ',');
    for (const std::string& rawEntry : inkstave::split(text, ",")) {
        std::string entry(inkstave::trim(rawEntry));
        auto bad = [&] { return std::runtime_error("cannot read the reference '" + entry + "'"); };
        if (entry.empty())
            throw bad();
        std::string rest = entry;
        const auto sp = entry.find(' ');
        const std::string first = entry.substr(0, sp);
        if (isBookCode(first)) {
            book = first;
            chapter = 0;
            inVerses = false;
            rest = sp == std::string::npos ? "" : std::string(inkstave::trim(std::string_view(entry).substr(sp)));
        } else if (book.empty()) {
            throw bad();
        }
        RefPiece piece;
        piece.book = book;
        if (rest.empty()) {
            out.push_back(piece);
            continue;
        }
        const auto colon = rest.find(':');
        std::string chap = rest.substr(0, colon);
        std::string verses = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (colon == std::string::npos && inVerses && !isBookCode(first)) {
            verses = chap; // a bare verse continues the chapter
            chap = std::to_string(chapter);
        }
        if (colon == std::string::npos && verses.empty()) {
            // "3" or a chapter range "3-5"
            const auto dash = chap.find('-');
            const std::string a = chap.substr(0, dash), b = dash == std::string::npos ? a : chap.substr(dash + 1);
            if (!allDigits(a) || !allDigits(b) || std::stoi(b) < std::stoi(a))
                throw bad();
            for (int c = std::stoi(a); c <= std::stoi(b); ++c) {
                piece.chapter = c;
                out.push_back(piece);
            }
            chapter = std::stoi(b);
            inVerses = false;
            continue;
        }
        if (!allDigits(chap))
            throw bad();
        piece.chapter = std::stoi(chap);
        chapter = piece.chapter;
        inVerses = true;
        if (piece.chapter == 0) {
            out.push_back(RefPiece{book, 0, RefPiece::Chapter, {}});
            continue;
        }
        const auto dash = verses.find('-');
        if (dash != std::string::npos && verses.find(':', dash) != std::string::npos)
            throw std::runtime_error("the range '" + entry +
                                     "' crosses chapters, which needs the project's versification");
        int v1 = 0, v2 = 0;
        std::string l1, l2;
        if (!verseText(verses.substr(0, dash), v1, l1) ||
            (dash != std::string::npos && !verseText(verses.substr(dash + 1), v2, l2)))
            throw bad();
        if (dash == std::string::npos) {
            if (v1 == 0) {
                piece.kind = RefPiece::ChapterIntro;
            } else {
                piece.kind = RefPiece::Verses;
                piece.verses.push_back(std::to_string(v1) + l1);
            }
        } else {
            if (v2 < v1)
                throw bad();
            piece.kind = RefPiece::Verses;
            for (int v = std::max(v1, 1); v <= v2; ++v)
                piece.verses.push_back(std::to_string(v));
        }
        out.push_back(piece);
    }
    return out;
}

std::optional<std::string> readChangesText(const std::filesystem::path& fname)
{
    try {
        return inkstave::sanitizeUtf8(inkstave::readTextFile(fname));
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::size_t skipSpaces(std::string_view s, std::size_t p)
{
    while (p < s.size() && isSpace(s[p]))
        ++p;
    return p;
}

// A string in double or single quotes at p; a backslash keeps the next
// character inside. The content is returned as written.
std::optional<std::string> quoted(std::string_view s, std::size_t& p)
{
    if (p >= s.size() || (s[p] != '"' && s[p] != '\''))
        return std::nullopt;
    const char q = s[p];
    for (std::size_t j = p + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (s[j] == q) {
            std::string content(s.substr(p + 1, j - p - 1));
            p = j + 1;
            return content;
        }
    }
    return std::nullopt;
}

std::string cleanLine(std::string_view raw)
{
    std::string s(inkstave::trim(raw, " \t\r\n\f\v"));
    return inkstave::replaceAll(s, "\xEF\xBB\xBF", "");
}

class ChangesReader {
public:
    ChangesReader(const std::string& bk, const ChangesOptions& opts) : bk_(bk), opts_(opts)
    {
        refReader_ = opts.refReader ? opts.refReader : RefListReader(simpleRefList);
    }

    void readFile(const std::filesystem::path& fname, std::vector<std::string> passes, ChangesByPass& out)
    {
        std::error_code ec;
        if (!std::filesystem::exists(fname, ec))
            return;
        auto text = readChangesText(fname);
        if (!text) {
            error("Cannot read changes file " + fname.string());
            return;
        }
        const std::filesystem::path canon = std::filesystem::weakly_canonical(fname, ec);
        stack_.push_back(ec ? fname : canon);
        file_ = fname.string();
        const std::vector<std::string> lines = inkstave::split(*text, "\n");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = cleanLine(lines[i]);
            std::size_t lineno = i + 1;
            while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
                line.pop_back();
                line += cleanLine(lines[++i]);
                lineno = i + 1;
            }
            const auto hash = line.find('#');
            if (hash != std::string::npos)
                line = std::string(inkstave::rtrim(std::string_view(line).substr(0, hash), " \t\r\n\f\v"));
            if (line.empty())
                continue;
            file_ = fname.string();
            doLine(line, lineno, fname, passes, out);
        }
        stack_.pop_back();
    }

private:
    std::string bk_;
    const ChangesOptions& opts_;
    RefListReader refReader_;
    std::vector<std::filesystem::path> stack_;
    std::string file_;

    void error(const std::string& msg) const
    {
        if (opts_.doError)
            opts_.doError(msg);
    }

    void faulty(std::size_t lineno, std::string_view rest) const
    {
        const std::string msg =
            "Faulty change line found in " + file_ + " at line " + std::to_string(lineno) + ":\n" + std::string(rest);
        if (opts_.warn)
            opts_.warn(msg);
        else
            std::cerr << msg << std::endl;
    }

    std::string where(std::size_t lineno) const
    {
        return "in changes file " + file_ + " at line " + std::to_string(lineno);
    }

    std::optional<Regex> compile(const std::string& pat, std::size_t lineno) const
    {
        try {
            return Regex(pat, Regex::Multiline);
        } catch (const RegexError& e) {
            error(std::string("Regular expression error: ") + e.what() + " " + where(lineno));
            return std::nullopt;
        }
    }

    void doLine(const std::string& line, std::size_t lineno, const std::filesystem::path& fname,
                std::vector<std::string>& passes, ChangesByPass& out)
    {
        const std::string_view l(line);
        // sections(...)
        {
            std::size_t p = skipSpaces(l, 0);
            if (l.substr(p, 8) == "sections") {
                const std::size_t q = skipSpaces(l, p + 8);
                if (q < l.size() && l[q] == '(') {
                    const auto close = l.find(')', q);
                    const std::string_view inside =
                        l.substr(q + 1, close == std::string_view::npos ? l.npos : close - q - 1);
                    passes.clear();
                    for (const std::string& name : inkstave::split(inside, ",")) {
                        const std::string n(inkstave::trim(name, " \t'\""));
                        passes.push_back(n);
                        out[n];
                    }
                    return;
                }
            }
        }
        // include "file"
        if (l.substr(0, 7) == "include" && l.size() > 7 && isSpace(l[7])) {
            std::size_t p = skipSpaces(l, 7);
            if (auto name = quoted(l, p)) {
                include(fname.parent_path() / *name, lineno, passes, out);
                return;
            }
        }
        std::size_t p = 0;
        std::string refs;
        if (l.substr(0, 2) == "at" && l.size() > 2 && isSpace(l[2])) {
            const std::size_t start = skipSpaces(l, 2);
            bool found = false;
            for (std::size_t j = start + 1; j < l.size(); ++j) {
                if (!isSpace(l[j]))
                    continue;
                const std::size_t k = skipSpaces(l, j);
                if (k < l.size() && (l.substr(k, 2) == "in" || l[k] == '"' || l[k] == '\'')) {
                    refs = std::string(l.substr(start, j - start));
                    p = k;
                    found = true;
                    break;
                }
            }
            if (!found) {
                faulty(lineno, l);
                return;
            }
        }
        std::vector<std::optional<Regex>> contexts;
        while (l.substr(p, 2) == "in" && p + 2 < l.size() && isSpace(l[p + 2])) {
            std::size_t q = skipSpaces(l, p + 2);
            auto pat = quoted(l, q);
            if (!pat)
                break;
            q = skipSpaces(l, q);
            if (q >= l.size() || l[q] != ':')
                break;
            q = skipSpaces(l, q + 1);
            auto re = compile(*pat, lineno);
            if (!re) {
                faulty(lineno, l.substr(q));
                return;
            }
            contexts.push_back(std::move(re));
            p = q;
        }
        const std::string_view rest = l.substr(p);
        std::size_t q = p;
        auto pat = quoted(l, q);
        std::optional<std::string> repl;
        if (pat) {
            q = skipSpaces(l, q);
            if (q < l.size() && l[q] == '>') {
                q = skipSpaces(l, q + 1);
                repl = quoted(l, q);
            }
        }
        if (!pat || !repl) {
            faulty(lineno, rest);
            return;
        }
        auto re = compile(*pat, lineno);
        if (!re)
            return;

        const std::string location = fname.string() + " line " + std::to_string(lineno);
        auto add = [&](std::variant<std::monostate, std::string, ContextFn> ctx) {
            ChangeRule r{std::move(ctx), *re, *repl, location, refs};
            const std::vector<std::string> targets = passes.empty() ? std::vector<std::string>{"default"} : passes;
            for (const auto& pass : targets)
                out[pass].push_back(r);
        };
        std::vector<RefPiece> pieces;
        if (!refs.empty()) {
            try {
                pieces = refReader_(refs, bk_);
            } catch (const std::exception& e) {
                error(std::string("at reference error: ") + e.what() + " " + where(lineno));
                pieces.clear();
            }
        }
        if (pieces.empty()) {
            if (auto fn = make_contextsfn("", contexts))
                add(*fn);
            else
                add(std::monostate{});
            return;
        }
        for (const RefPiece& piece : pieces) {
            std::vector<std::optional<Regex>> refPatterns;
            if (piece.chapter == 0)
                refPatterns.emplace_back();
            else if (piece.kind == RefPiece::Chapter)
                refPatterns.emplace_back(chapterPattern(piece.chapter));
            else if (piece.kind == RefPiece::ChapterIntro)
                refPatterns.emplace_back(chapterIntroPattern(piece.chapter));
            else
                for (const auto& v : piece.verses)
                    refPatterns.emplace_back(versePattern(piece.chapter, v));
            for (auto& rp : refPatterns) {
                if (!rp && contexts.empty()) {
                    add(piece.book);
                    continue;
                }
                std::vector<std::optional<Regex>> all;
                all.push_back(rp);
                all.insert(all.end(), contexts.begin(), contexts.end());
                add(*make_contextsfn(piece.book, all));
            }
        }
    }

    void include(const std::filesystem::path& target, std::size_t lineno, const std::vector<std::string>& passes,
                 ChangesByPass& out)
    {
        std::error_code ec;
        const std::filesystem::path canon = std::filesystem::weakly_canonical(target, ec);
        const std::filesystem::path key = ec ? target : canon;
        if (std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
            error("Include cycle: " + target.string() + " is already being read, " + where(lineno));
            return;
        }
        const std::string saved = file_;
        readFile(target, passes, out);
        file_ = saved;
    }
};

} // namespace

ChangesByPass readChanges(const std::filesystem::path& fname, const std::string& bk, const ChangesOptions& opts)
{
    ChangesByPass out;
    ChangesReader reader(bk, opts);
    reader.readFile(fname, opts.passes, out);
    return out;
}

namespace {

// The rule applied to one text; nothing when it does not match.
std::optional<std::string> substitute(const ChangeRule& r, std::string_view text)
{
    std::size_t n = 0;
    std::string out;
    if (const auto* t = std::get_if<std::string>(&r.replacement)) {
        r.pattern.checkTemplate(*t);
        out = r.pattern.sub(*t, text, 0, &n);
    } else {
        out = r.pattern.sub(std::get<ReplaceFn>(r.replacement), text, 0, &n);
    }
    if (n == 0)
        return std::nullopt;
    return out;
}

} // namespace

std::string runChanges(const ChangeList& changes, const std::string& bk, std::string dat, const ErrorFn& errorfn)
{
    for (const ChangeRule& r : changes) {
        try {
            if (const auto* book = std::get_if<std::string>(&r.context)) {
                if (bk.empty() || *book != bk)
                    continue;
                if (auto s = substitute(r, dat))
                    dat = std::move(*s);
            } else if (const auto* ctx = std::get_if<ContextFn>(&r.context)) {
                const SubstFn fn = [&r](std::string_view t) {
                    auto s = substitute(r, t);
                    return s ? std::move(*s) : std::string(t);
                };
                dat = (*ctx)(fn, bk, dat);
            } else if (auto s = substitute(r, dat)) {
                dat = std::move(*s);
            }
        } catch (const RegexError& e) {
            if (errorfn)
                errorfn(std::string(e.what()) + "\n at " + r.location);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + "\n at " + r.location);
        }
    }
    return dat;
}

} // namespace qs
