/*
 * Reads INI text into sections of options held in order of appearance, and writes them back as
 * text that the same reader accepts. readString reports bad lines and goes on, storing each
 * finished option through set; str refuses with an exception what would not read back. Section
 * names match exactly, while option names are lower-cased on the way in and on lookup. The section
 * kDefault lends its options to the others in get and items, but sections and hasSection leave it
 * out.
 */
#include "services/ini.h"

#include "inkstave/text.h"
#include "services/base/error.h"
#include "services/files/fileio.h"
#include "services/serviceserror.h"
#include "services/utils.h"

#include <algorithm>

namespace qs {

using inkstave::asciiLower;

std::string IniProblem::str() const
{
    return (file.empty() ? std::string("<text>") : file) + ":" + std::to_string(line) + ": " + message;
}

// The result points into sections_, so it must not be kept once sections are added or removed.
IniFile::Section* IniFile::find(std::string_view name)
{
    for (auto& s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view name) const
{
    return const_cast<IniFile*>(this)->find(name);
}

namespace {

// Spaces around a line, a name or a value's line, which are not kept.
constexpr std::string_view kSpace = " \t\f\v";

// Compares exactly, so lname must already be lower-case, as the stored names are.
std::string* findOption(IniFile::Options& opts, std::string_view lname)
{
    for (auto& [k, v] : opts)
        if (k == lname)
            return &v;
    return nullptr;
}

// A piece of the text in a problem: quoted, cut when long, its control
// characters and stray bytes escaped (the file may be anything).
std::string shown(std::string_view text)
{
    return printableText(quoteShort(text));
}

// A tab counts as one, like a space; the number serves only to compare one line's indent with
// another's.
std::size_t indentOf(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i;
}

} // namespace

// Adds to what the object already holds: an option read earlier from another text is overwritten
// without a report, since repeats are tracked per call.
std::vector<IniProblem> IniFile::readString(std::string_view text, const std::string& source)
{
    std::vector<IniProblem> problems;
    auto problem = [&](int line, std::string msg) { problems.push_back({source, line, std::move(msg)}); };

    // A UTF-8 byte order mark would otherwise stand before the first "[" and spoil that header.
    if (inkstave::startsWith(text, "\xEF\xBB\xBF"))
        text.remove_prefix(3);

    // Sections seen in this text, so that a repeat within it is reported.
    std::vector<std::string> seenSections;
    std::vector<std::pair<std::string, std::string>> seenOptions;

    std::string cursect;
    bool inSection = false;
    std::string curopt;
    std::vector<std::string> curval;
    std::size_t optIndent = 0;
    bool haveOpt = false;

    // Stores the pending option, if there is one. Blank lines are collected before it is known
    // whether the value goes on, so those left at the end are dropped here, while blank lines
    // between two value lines stay.
    auto flush = [&]() {
        if (!haveOpt)
            return;
        while (!curval.empty() && curval.back().empty())
            curval.pop_back();
        set(cursect, curopt, inkstave::join(curval, "\n"));
        haveOpt = false;
        curval.clear();
    };

    // Lines end at "\n", "\r\n" or a lone "\r", as the editing application
    // reads them.
    int lineno = 0;
    std::size_t pos = 0;
    // The bound includes text.size() so that the piece after the last line break is handled too;
    // the last round sets pos one past it to end the loop.
    while (pos <= text.size()) {
        const std::size_t nl = text.find_first_of("\r\n", pos);
        const std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl == std::string_view::npos)
            pos = text.size() + 1;
        else
            pos = nl + (text[nl] == '\r' && nl + 1 < text.size() && text[nl + 1] == '\n' ? 2 : 1);
        ++lineno;
        const std::string_view stripped = inkstave::trim(line, kSpace);
        if (stripped.empty()) {
            if (haveOpt)
                curval.emplace_back();
            continue;
        }
        // A comment line does not end a value: a deeper-indented line after it still continues the
        // option.
        if (stripped[0] == '#' || stripped[0] == ';')
            continue;
        const std::size_t indent = indentOf(line);
        // This test precedes those for headers and options, so after "a = 1" an indented "[b]" or
        // "c = 2" is more text of a's value.
        if (haveOpt && indent > optIndent) {
            curval.emplace_back(stripped);
            continue;
        }
        // Must run before cursect changes below, because flush stores the option under the current
        // section.
        flush();
        if (stripped[0] == '[') {
            // The last "]" closes the name and text after it is ignored: "[a]b] x" names "a]b". In
            // "[]" close is 1, which is refused as empty.
            const auto close = stripped.rfind(']');
            if (close == std::string_view::npos || close < 2) {
                problem(lineno, "Bad section header: " + shown(stripped));
                // Options after a bad header are reported and ignored rather than landing in the
                // section before it.
                inSection = false;
                continue;
            }
            cursect = std::string(stripped.substr(1, close - 1));
            if (std::find(seenSections.begin(), seenSections.end(), cursect) != seenSections.end())
                problem(lineno, "Section " + shown("[" + cursect + "]") + " appears again; its options are merged");
            seenSections.push_back(cursect);
            // The default section comes into being with its first option, through set; other
            // sections exist even when empty.
            if (cursect != kDefault)
                addSection(cursect);
            inSection = true;
            continue;
        }
        // The first delimiter splits, so "a = b:c" gives the name "a" and the value "b:c".
        const auto delim = stripped.find_first_of("=:");
        if (delim == std::string_view::npos) {
            problem(lineno, "Expected 'name = value', found: " + shown(stripped));
            continue;
        }
        const std::string name = asciiLower(inkstave::trim(stripped.substr(0, delim), kSpace));
        if (name.empty()) {
            problem(lineno, "Option without a name: " + shown(stripped));
            continue;
        }
        if (!inSection) {
            problem(lineno, "Option " + shown(name) + " outside any section is ignored");
            continue;
        }
        if (std::find(seenOptions.begin(), seenOptions.end(), std::pair(cursect, name)) != seenOptions.end())
            problem(lineno, "Option " + shown(name) + " of " + shown("[" + cursect + "]") +
                                " appears again; the later value is kept");
        seenOptions.emplace_back(cursect, name);
        curopt = name;
        curval.assign(1, std::string(inkstave::trim(stripped.substr(delim + 1), kSpace)));
        optIndent = indent;
        haveOpt = true;
    }
    // The last option has no following line to store it.
    flush();
    return problems;
}

std::vector<IniProblem> IniFile::readFile(const std::filesystem::path& file)
{
    return readString(readFileBytes(file), file.string());
}

namespace {

bool hasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// A section name reads back from "[name]" when it is not empty and stays on
// one line (the reader takes up to the last "]", so brackets inside are kept).
void checkSectionName(const std::string& name)
{
    if (name.empty())
        throw ServicesError("An INI section cannot have an empty name");
    if (hasLineBreak(name))
        throw ServicesError("The INI section name '" + name + "' holds a line break and cannot be written");
}

// An option name reads back from "name = value" when it stays on one line,
// holds no "=" or ":", has no surrounding spaces and does not begin as a
// section header or a comment does.
void checkOptionName(const std::string& section, const std::string& name)
{
    const auto refuse = [&](const std::string& why) {
        throw ServicesError("The option '" + name + "' of [" + section + "] cannot be written: " + why);
    };
    // refuse throws, so name[0] further down is reached only with a non-empty name.
    if (name.empty())
        refuse("it has no name");
    if (hasLineBreak(name))
        refuse("its name holds a line break");
    if (name.find_first_of("=:") != std::string::npos)
        refuse("its name holds '=' or ':'");
    if (inkstave::trim(name, kSpace) != name)
        refuse("its name begins or ends with a space");
    if (name[0] == '[' || name[0] == '#' || name[0] == ';')
        refuse("its name begins with '[', '#' or ';'");
}

// A value is written as its first line after "name = " and each further line
// indented by a tab (continuation lines); "\r\n" and "\r" count as line
// breaks. Spaces around each line are not kept. A further line that begins
// with "#" or ";" would read as a comment, so it is refused.
std::string valueText(const std::string& section, const std::string& name, const std::string& value)
{
    // "\r\n" goes first; replacing "\r" first would turn it into two line breaks.
    std::string v = inkstave::replaceAll(inkstave::replaceAll(value, "\r\n", "\n"), "\r", "\n");
    std::size_t pos = v.find('\n');
    // Starts at the second line, as the first stands behind "name = " and cannot read as a
    // comment. For "a\n#b", pos is 1 and the line checked is "#b", which is refused.
    while (pos != std::string::npos) {
        const std::size_t next = v.find('\n', pos + 1);
        const std::string_view line = inkstave::trim(
            std::string_view(v).substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1),
            kSpace);
        if (!line.empty() && (line[0] == '#' || line[0] == ';'))
            throw ServicesError("The option '" + name + "' of [" + section +
                                "] cannot be written: a line of its value after the first begins with '#' or ';' and "
                                "would read as a comment");
        pos = next;
    }
    // The option itself is written without indent, so one tab is enough for the reader to take the
    // line as a continuation. Empty lines at the end of a value do not come back.
    return inkstave::replaceAll(v, "\n", "\n\t");
}

} // namespace

std::string IniFile::str() const
{
    std::string out;
    auto writeSection = [&](const Section& s) {
        checkSectionName(s.name);
        out += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.options) {
            checkOptionName(s.name, k);
            out += k + " = " + valueText(s.name, k, v) + "\n";
        }
        out += "\n";
    };
    // The default section is written first, wherever it stands in sections_, and left out when it
    // has no options.
    if (const Section* d = find(kDefault); d && !d->options.empty())
        writeSection(*d);
    for (const auto& s : sections_)
        if (s.name != kDefault)
            writeSection(s);
    return out;
}

void IniFile::write(const std::filesystem::path& file) const
{
    // str() finishes before writing starts, so a refused name or value leaves the file as it was.
    writeFileAtomic(file, str());
}

std::vector<std::string> IniFile::sections() const
{
    std::vector<std::string> res;
    for (const auto& s : sections_)
        if (s.name != kDefault)
            res.push_back(s.name);
    return res;
}

bool IniFile::hasSection(std::string_view section) const
{
    return section != kDefault && find(section) != nullptr;
}

void IniFile::addSection(std::string_view section)
{
    if (!find(section))
        sections_.push_back({std::string(section), {}});
}

bool IniFile::removeSection(std::string_view section)
{
    auto it = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == section; });
    if (it == sections_.end())
        return false;
    sections_.erase(it);
    return true;
}

// Own options come first, then the defaults they do not override: with defaults a=1, b=2 and own
// b=3 the result is b=3, a=1. An unknown section gives the defaults alone, unlike get.
IniFile::Options IniFile::items(std::string_view section) const
{
    Options res;
    if (const Section* s = find(section))
        res = s->options;
    if (section != kDefault)
        if (const Section* d = find(kDefault))
            for (const auto& [k, v] : d->options)
                if (!findOption(res, k))
                    res.emplace_back(k, v);
    return res;
}

// Leaves the defaults out; null means that there is no such section, which differs from one
// without options.
const IniFile::Options* IniFile::ownItems(std::string_view section) const
{
    const Section* s = find(section);
    return s ? &s->options : nullptr;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view option) const
{
    const std::string lname = asciiLower(option);
    const Section* s = find(section);
    // An unknown section gives nothing, even when the default section has the option.
    if (!s && section != kDefault)
        return std::nullopt;
    if (s)
        if (auto* v = findOption(const_cast<Options&>(s->options), lname))
            return *v;
    if (const Section* d = find(kDefault))
        if (auto* v = findOption(const_cast<Options&>(d->options), lname))
            return *v;
    return std::nullopt;
}

std::string IniFile::get(std::string_view section, std::string_view option, const std::string& fallback) const
{
    // An option stored with an empty value counts as found, so the fallback is not used for it.
    return get(section, option).value_or(fallback);
}

// Creates the section when needed, so the find after addSection cannot be null. An existing option
// keeps its place and gets the new value. Names are not checked here but in str.
void IniFile::set(std::string_view section, std::string_view option, std::string value)
{
    addSection(section);
    Section* s = find(section);
    const std::string lname = asciiLower(option);
    if (auto* v = findOption(s->options, lname))
        *v = std::move(value);
    else
        s->options.emplace_back(lname, std::move(value));
}

// Takes away the section's own option only; get may then return the default section's value. The
// section stays, even when empty.
bool IniFile::remove(std::string_view section, std::string_view option)
{
    Section* s = find(section);
    if (!s)
        return false;
    const std::string lname = asciiLower(option);
    auto it = std::find_if(s->options.begin(), s->options.end(), [&](const auto& kv) { return kv.first == lname; });
    if (it == s->options.end())
        return false;
    s->options.erase(it);
    return true;
}

} // namespace qs
