// Every value of the TeX settings model either reaches the macro layer (the
// job's template, a feature snippet or the rules written into the books name
// it) or is listed, with the
// feature it belongs to, in data/keys-elsewhere.tsv: settings read by the
// program itself and settings of features still to come.
#include "sample.h"

#include "core/texpert.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::testing;

namespace {

// key or "prefix*" -> feature
std::map<std::string, std::string> elsewhere()
{
    std::map<std::string, std::string> out;
    std::istringstream in(readAll(fs::path(QS_TESTDATA) / "keys-elsewhere.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

std::string ownerOf(const std::map<std::string, std::string>& table, const std::string& key)
{
    if (auto it = table.find(key); it != table.end())
        return it->second;
    for (const auto& [k, feature] : table)
        if (!k.empty() && k.back() == '*' && key.rfind(k.substr(0, k.size() - 1), 0) == 0)
            return feature;
    return {};
}

// The macro layer as a job loads it: versanto2.tex and every file it
// inputs, in turn.
std::string layerText()
{
    const fs::path dir = fs::path(QS_DATADIR) / "qsx2pdf";
    const inkstave::Regex input(R"(\\input\s+([A-Za-z0-9_-]+\.tex))");
    std::string out;
    std::set<std::string> seen;
    std::function<void(const std::string&)> add = [&](const std::string& name) {
        if (!seen.insert(name).second || !fs::exists(dir / name))
            return;
        const std::string text = readAll(dir / name);
        out += text + "\n";
        input.forEach(text, [&](const inkstave::Match& m) {
            add(std::string(m.group(1)));
            return true;
        });
    };
    add("versanto2.tex");
    return out;
}

} // namespace

TEST(TexKeys, EachKeyReachesTheLayerOrBelongsElsewhere)
{
    SampleJob job;
    TexModel model(job.view, job.setup);
    // What names a key for the layer: the template's placeholders and the
    // snippets' own reading of the model.
    const std::string templ = readAll(fs::path(QS_DATADIR) / "template.tex");
    const std::string snippets = readAll(fs::path(QS_SOURCEDIR) / "src/typeset/snippets.cpp");
    // The rules generated from the settings and the writing-system rules
    // carry their keys (or the widgets of their keys) into the books.
    std::string rules;
    for (const char* f : {"localchanges.cpp", "glossary.cpp", "scriptsnippets.cpp"})
        rules += readAll(fs::path(QS_SOURCEDIR) / "src/typeset" / f);
    const ModelMap& mm = ModelMap::instance();
    auto inRules = [&](const std::string& key) {
        if (rules.find("\"" + key + "\"") != std::string::npos)
            return true;
        const auto slash = key.find('/');
        if (slash == std::string::npos)
            return false;
        const ModelInfo* row = mm.findStored(key.substr(0, slash), key.substr(slash + 1));
        return row && row->widget && rules.find("\"" + *row->widget + "\"") != std::string::npos;
    };
    auto used = [&](const std::string& key) {
        return templ.find("{" + key + "}") != std::string::npos ||
               snippets.find("{" + key + "}") != std::string::npos ||
               snippets.find("\"" + key + "\"") != std::string::npos || inRules(key);
    };
    // Expert options reach the layer through their TeX lines when the layer
    // acts on the macro they set (names it beyond its own definition) or a
    // feature snippet uses it (the snippets' C++ strings double backslashes).
    const std::string layer = layerText() + inkstave::replaceAll(snippets, "\\\\", "\\");
    std::set<std::string> expertWithTex;
    for (const auto& o : TeXpert::table()) {
        if (o.output == TeXForm::None)
            continue;
        const std::string name = o.output == TeXForm::Switch ? "\\if" + o.key : "\\" + o.key;
        int uses = 0;
        inkstave::Regex(inkstave::Regex::escape(name) + "(?![A-Za-z@])").forEach(layer, [&](const inkstave::Match&) {
            ++uses;
            return true;
        });
        if (uses > 1)
            expertWithTex.insert("texpert/" + o.ident);
    }

    const auto table = elsewhere();
    std::vector<std::string> neither, both;
    for (const auto& [key, value] : model.values()) {
        const bool layer = used(key) || expertWithTex.count(key);
        const std::string owner = ownerOf(table, key);
        if (!layer && owner.empty())
            neither.push_back(key);
        if (layer && !owner.empty() && table.count(key))
            both.push_back(key);
    }
    std::sort(neither.begin(), neither.end());
    std::sort(both.begin(), both.end());
    EXPECT_TRUE(neither.empty()) << "neither used nor listed: " << inkstave::join(neither, " ");
    EXPECT_TRUE(both.empty()) << "used and listed elsewhere: " << inkstave::join(both, " ");
    // Every feature named is a feature, not a placeholder.
    for (const auto& [k, feature] : table)
        EXPECT_FALSE(inkstave::trim(feature).empty()) << k;
}
