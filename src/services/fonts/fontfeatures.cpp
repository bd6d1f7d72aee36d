#include "services/fonts/fontfeatures.h"

#include <algorithm>
#include <cmath>

namespace qs {

namespace {

FeatMap toFeatMap(const std::map<std::string, int>& m)
{
    FeatMap f;
    for (const auto& [k, v] : m)
        f.set(k, double(v));
    return f;
}

int featInt(const FeatMap& m, const std::string& tag)
{
    const FeatValue* v = m.find(tag);
    if (!v)
        return 0;
    if (const double* d = std::get_if<double>(v))
        return int(std::lround(*d));
    try {
        return std::stoi(std::get<std::string>(*v));
    } catch (const std::exception&) {
        return 0;
    }
}

FontFeatureRow::Kind kindOf(const std::string& tag, const std::map<int, std::string>& values)
{
    if (!values.empty())
        return values.size() < 3 ? FontFeatureRow::Kind::Check : FontFeatureRow::Kind::Choice;
    return tag == "aalt" ? FontFeatureRow::Kind::Number : FontFeatureRow::Kind::Check;
}

} // namespace

FontFeatureList fontFeatureList(const TTFont& font, bool graphite)
{
    FontFeatureList res;
    if (graphite) {
        for (const auto& [tag, name] : font.feats) {
            FontFeatureRow row{tag, name, {}, {}, {}};
            if (auto v = font.featvals.find(tag); v != font.featvals.end())
                row.values = v->second;
            row.kind = kindOf(tag, row.values);
            res.rows.push_back(std::move(row));
        }
        res.languages.assign(font.grLangs.begin(), font.grLangs.end());
        res.defaults = toFeatMap(font.featdefaults);
        for (const auto& [lang, feats] : font.langfeats)
            res.languageDefaults[lang] = toFeatMap(feats);
    } else {
        for (const auto& [tag, name] : font.otFeats) {
            FontFeatureRow row{tag, name, {}, {}, {}};
            if (auto v = font.otVals.find(tag); v != font.otVals.end())
                row.values = v->second;
            if (auto t = font.tipFeats.find(tag); t != font.tipFeats.end())
                row.tooltip = t->second;
            row.kind = kindOf(tag, row.values);
            res.rows.push_back(std::move(row));
        }
        res.languages = font.otLangs;
        std::sort(res.languages.begin(), res.languages.end());
    }
    return res;
}

std::string fontFeatureText(const FontFeatureList& list, const std::optional<std::string>& language,
                            const std::map<std::string, int>& values)
{
    FeatMap defaults = list.defaults;
    std::string out;
    if (language && !language->empty()) {
        out = "language=" + *language;
        if (auto l = list.languageDefaults.find(*language); l != list.languageDefaults.end())
            for (const auto& [tag, v] : l->second)
                defaults.set(tag, v);
    }
    for (const FontFeatureRow& row : list.rows) {
        auto v = values.find(row.tag);
        if (v == values.end() || v->second == featInt(defaults, row.tag))
            continue;
        if (!out.empty())
            out += ", ";
        out += row.tag + "=" + std::to_string(v->second);
    }
    return out;
}

} // namespace qs
