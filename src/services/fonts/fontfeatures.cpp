/*
 * Builds the rows of a features dialog from a font that has already been read, and turns the
 * values chosen there back into text. fontFeatureList() takes one of two paths: the Graphite path
 * uses only what the reader holds, while the OpenType path gets its tags from HarfBuzz and its
 * names from the reader. Both end in rows whose control kindOf() picks. fontFeatureText() then
 * walks those rows and writes a value only where it departs from the defaults kept in the same
 * list.
 */
#include "services/fonts/fontfeatures.h"

#include "services/fonts/ottables.h"

#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace qs {

namespace {

FeatMap toFeatMap(const std::map<std::string, int>& m)
{
    FeatMap f;
    for (const auto& [k, v] : m)
        f.set(k, double(v));
    return f;
}

// Reads a default as a whole number, so that it can be compared with a chosen value. A missing tag
// gives 0, a double is rounded, and a text that std::stoi cannot read, or that is out of range,
// gives 0 too.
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
    // Two named values still fit a check box; a third makes it a choice. Without names only "aalt"
    // takes a free number.
    if (!values.empty())
        return values.size() < 3 ? FontFeatureRow::Kind::Check : FontFeatureRow::Kind::Choice;
    return tag == "aalt" ? FontFeatureRow::Kind::Number : FontFeatureRow::Kind::Check;
}

// The OpenType feature tags of a font file's substitution and positioning
// tables, as the shaping library reads them; nothing when it cannot.
std::set<std::string> openTypeTags(const std::string& file)
{
    std::set<std::string> tags;
    std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob(hb_blob_create_from_file_or_fail(file.c_str()),
                                                                hb_blob_destroy);
    // An unreadable file gives an empty set, on which fontFeatureList() falls back to the tags the
    // reader found.
    if (!blob)
        return tags;
    std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> face(hb_face_create(blob.get(), 0), hb_face_destroy);
    for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
        hb_tag_t buf[64];
        unsigned start = 0, count = 0;
        do {
            // count goes in as the room in buf and comes back as the number written, so it must be
            // set again on each round. With 70 features the first round gives 64, the second
            // starts at 64 and gives 6, which ends the loop.
            count = 64;
            hb_ot_layout_table_get_feature_tags(face.get(), table, start, &count, buf);
            for (unsigned i = 0; i < count; ++i) {
                char t[5] = {};
                hb_tag_to_string(buf[i], t);
                tags.insert(std::string(t, strnlen(t, 4)));
            }
            start += count;
        } while (count == 64);
    }
    return tags;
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
        // The tags come from the shaping library; names, value names and
        // tooltips from the file's reader.
        std::set<std::string> tags;
        if (font.filename)
            tags = openTypeTags(*font.filename);
        // Also reached when the font has no file name.
        if (tags.empty())
            for (const auto& kv : font.otFeats)
                tags.insert(kv.first);
        for (const std::string& tag : tags) {
            if (OTInternalFeats().count(tag))
                continue;
            // The font's own name for the feature wins, then the common name of the tag, then the
            // tag itself.
            std::string name = tag;
            if (auto n = font.otFeats.find(tag); n != font.otFeats.end())
                name = n->second;
            else if (auto d = OTFeatNames().find(tag); d != OTFeatNames().end())
                name = d->second;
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
        // The language's settings are laid over the general defaults, so a tag it does not mention
        // keeps its general default.
        if (auto l = list.languageDefaults.find(*language); l != list.languageDefaults.end())
            for (const auto& [tag, v] : l->second)
                defaults.set(tag, v);
    }
    for (const FontFeatureRow& row : list.rows) {
        // Going by rows gives the text their order and drops values for tags the font does not
        // list. With a default of 1, a chosen 1 is left out and a chosen 0 is written as "tag=0".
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
