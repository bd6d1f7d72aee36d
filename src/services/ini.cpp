#include "services/ini.h"

#include "inkstave/text.h"
#include "services/files/fileio.h"

#include <algorithm>

namespace qs {

using inkstave::asciiLower;

std::string IniProblem::str() const
{
    return (file.empty() ? std::string("<text>") : file) + ":" + std::to_string(line) + ": " + message;
}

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

std::string* findOption(IniFile::Options& opts, std::string_view lname)
{
    for (auto& [k, v] : opts)
        if (k == lname)
            return &v;
    return nullptr;
}

std::size_t indentOf(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i;
}

} // namespace

std::vector<IniProblem> IniFile::readString(std::string_view text, const std::string& source)
{
    std::vector<IniProblem> problems;
    auto problem = [&](int line, std::string msg) { problems.push_back({source, line, std::move(msg)}); };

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

    auto flush = [&]() {
        if (!haveOpt)
            return;
        while (!curval.empty() && curval.back().empty())
            curval.pop_back();
        set(cursect, curopt, inkstave::join(curval, "\n"));
        haveOpt = false;
        curval.clear();
    };

    int lineno = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view stripped = inkstave::trim(line, " \t\f\v");
        if (stripped.empty()) {
            if (haveOpt)
                curval.emplace_back();
            continue;
        }
        if (stripped[0] == '#' || stripped[0] == ';')
            continue;
        const std::size_t indent = indentOf(line);
        if (haveOpt && indent > optIndent) {
            curval.emplace_back(stripped);
            continue;
        }
        flush();
        if (stripped[0] == '[') {
            const auto close = stripped.rfind(']');
            if (close == std::string_view::npos || close < 2) {
                problem(lineno, "Bad section header: " + std::string(stripped));
                inSection = false;
                continue;
            }
            cursect = std::string(stripped.substr(1, close - 1));
            if (std::find(seenSections.begin(), seenSections.end(), cursect) != seenSections.end())
                problem(lineno, "Section [" + cursect + "] appears again; its options are merged");
            seenSections.push_back(cursect);
            if (cursect != kDefault)
                addSection(cursect);
            inSection = true;
            continue;
        }
        const auto delim = stripped.find_first_of("=:");
        if (delim == std::string_view::npos) {
            problem(lineno, "Expected 'name = value', found: " + std::string(stripped));
            continue;
        }
        const std::string name = asciiLower(inkstave::trim(stripped.substr(0, delim), " \t"));
        if (name.empty()) {
            problem(lineno, "Option without a name: " + std::string(stripped));
            continue;
        }
        if (!inSection) {
            problem(lineno, "Option '" + name + "' outside any section is ignored");
            continue;
        }
        if (std::find(seenOptions.begin(), seenOptions.end(), std::pair(cursect, name)) != seenOptions.end())
            problem(lineno, "Option '" + name + "' of [" + cursect + "] appears again; the later value is kept");
        seenOptions.emplace_back(cursect, name);
        curopt = name;
        curval.assign(1, std::string(inkstave::trim(stripped.substr(delim + 1), " \t")));
        optIndent = indent;
        haveOpt = true;
    }
    flush();
    return problems;
}

std::vector<IniProblem> IniFile::readFile(const std::filesystem::path& file)
{
    return readString(readFileBytes(file), file.string());
}

std::string IniFile::str() const
{
    std::string out;
    auto writeSection = [&](const Section& s) {
        out += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.options)
            out += k + " = " + inkstave::replaceAll(v, "\n", "\n\t") + "\n";
        out += "\n";
    };
    if (const Section* d = find(kDefault); d && !d->options.empty())
        writeSection(*d);
    for (const auto& s : sections_)
        if (s.name != kDefault)
            writeSection(s);
    return out;
}

void IniFile::write(const std::filesystem::path& file) const
{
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

const IniFile::Options* IniFile::ownItems(std::string_view section) const
{
    const Section* s = find(section);
    return s ? &s->options : nullptr;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view option) const
{
    const std::string lname = asciiLower(option);
    const Section* s = find(section);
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
    return get(section, option).value_or(fallback);
}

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
