/*
 * Turns an inline image into an image stream object and an image stream into inline image text. On
 * the way in, the short names are written out, named colour spaces are fetched from the resources,
 * and general filters are undone, so that what is left is raw samples or JPEG or JPEG 2000 data.
 * On the way out, the stored bytes are wrapped in hex, and a colour space that cannot be written
 * as a device name is entered in the resources, which changes the caller's dictionary.
 */
#include "layout/detail/inlineimage.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

namespace qs::pdfimg {

namespace {

using QOH = QPDFObjectHandle;

// Abbreviations of inline image keys and of the names they take.
const std::vector<std::pair<std::string, std::string>>& keyNames()
{
    static const std::vector<std::pair<std::string, std::string>> t{
        {"/W", "/Width"},        {"/H", "/Height"},     {"/BPC", "/BitsPerComponent"},
        {"/CS", "/ColorSpace"},  {"/F", "/Filter"},     {"/D", "/Decode"},
        {"/DP", "/DecodeParms"}, {"/IM", "/ImageMask"}, {"/I", "/Interpolate"}};
    return t;
}

// Kept apart from the key table because /I means /Interpolate as a key but /Indexed as a value.
const std::vector<std::pair<std::string, std::string>>& valueNames()
{
    static const std::vector<std::pair<std::string, std::string>> t{
        {"/G", "/DeviceGray"},       {"/RGB", "/DeviceRGB"},      {"/CMYK", "/DeviceCMYK"}, {"/I", "/Indexed"},
        {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},   {"/Fl", "/FlateDecode"},
        {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
    return t;
}

// A name that is not in the table comes back unchanged, so dictionaries that already use the long
// names, or mix both, work as well.
std::string expand(const std::string& name, const std::vector<std::pair<std::string, std::string>>& table)
{
    for (const auto& [a, full] : table)
        if (a == name)
            return full;
    return name;
}

// Goes into arrays, as filter lists and indexed colour spaces hold names inside them. Numbers,
// strings and dictionaries are passed on as they are.
QOH expandValue(QOH v)
{
    if (v.isName())
        return QOH::newName(expand(v.getName(), valueNames()));
    if (v.isArray()) {
        std::vector<QOH> items;
        for (auto& i : v.aitems())
            items.push_back(expandValue(i));
        return QOH::newArray(items);
    }
    return v;
}

// These spaces can be named without an entry in the resources.
bool isDeviceName(const std::string& n)
{
    return n == "/DeviceGray" || n == "/DeviceRGB" || n == "/DeviceCMYK";
}

// Breaks the line after every 40 bytes, that is 80 digits, and closes with the > that ends hex
// data. The reserve counts a line break for every 32 bytes and so is never too small: 80 bytes
// need 160 digits, 2 breaks and the end mark, 163 in all, and 164 are reserved.
std::string hex(const std::string& data)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2 + data.size() / 32 + 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
        if (i % 40 == 39)
            out += '\n';
    }
    out += '>';
    return out;
}

} // namespace

// dict holds the keys and values in turn, as they stand between BI and ID. When the result is
// nullopt, why holds the reason, worded to follow a mention of the image.
std::optional<QOH> inlineAsStream(QPDF& pdf, const std::vector<QOH>& dict, const std::string& data, QOH resources,
                                  std::string& why)
{
    if (dict.size() % 2 != 0) {
        why = "its dictionary has a key without a value";
        return std::nullopt;
    }
    QOH stream = QOH::newStream(&pdf, data);
    // A handle to the stream's own dictionary: the changes below go straight into the stream.
    QOH d = stream.getDict();
    d.replaceKey("/Type", QOH::newName("/XObject"));
    d.replaceKey("/Subtype", QOH::newName("/Image"));
    for (std::size_t i = 0; i < dict.size(); i += 2) {
        QOH key = dict[i];
        if (!key.isName()) {
            why = "its dictionary has a key that is not a name";
            return std::nullopt;
        }
        d.replaceKey(expand(key.getName(), keyNames()), expandValue(dict[i + 1]));
    }
    // A colour space given by name (other than a device space) is one of
    // the resources'.
    QOH cs = d.getKey("/ColorSpace");
    // The short device names are already written out here, so /G no longer looks like a name from
    // the resources.
    if (cs.isName() && !isDeviceName(cs.getName())) {
        QOH named = resources.isDictionary() ? resources.getKey("/ColorSpace") : QOH::newNull();
        named = named.isDictionary() ? named.getKey(cs.getName()) : QOH::newNull();
        if (named.isNull()) {
            why = "its colour space " + cs.getName() + " is not among the resources";
            return std::nullopt;
        }
        d.replaceKey("/ColorSpace", named);
    } else if (cs.isArray() && cs.getArrayNItems() > 1 && cs.getArrayItem(0).isName() &&
               cs.getArrayItem(0).getName() == "/Indexed" && cs.getArrayItem(1).isName() &&
               !isDeviceName(cs.getArrayItem(1).getName())) {
        // The base of an indexed space is looked up in the same way, but a missing one is left as
        // it stands and is no reason to give up.
        QOH named = resources.isDictionary() ? resources.getKey("/ColorSpace") : QOH::newNull();
        named = named.isDictionary() ? named.getKey(cs.getArrayItem(1).getName()) : QOH::newNull();
        if (!named.isNull())
            cs.setArrayItem(1, named);
    }
    // Undo the generic filters, so that the image reads as raw samples (or
    // as JPEG data when that is the last filter).
    QOH filter = d.getKey("/Filter");
    std::vector<QOH> filters;
    if (filter.isArray())
        filters = filter.getArrayAsVector();
    else if (!filter.isNull())
        filters.push_back(filter);
    // Counts the filters to undo, from the front. With /ASCII85Decode and /DCTDecode it is 1: the
    // text layer goes and the JPEG data stays.
    std::size_t generic = filters.size();
    if (generic > 0 && filters.back().isName() &&
        (filters.back().getName() == "/DCTDecode" || filters.back().getName() == "/JPXDecode"))
        --generic;
    if (generic > 0) {
        QOH parms = d.getKey("/DecodeParms");
        std::vector<QOH> head(filters.begin(), filters.begin() + static_cast<std::ptrdiff_t>(generic));
        // A second stream with the same data but only the leading filters lets the library decode
        // exactly those.
        QOH s = QOH::newStream(&pdf, data);
        s.getDict().replaceKey("/Filter", QOH::newArray(head));
        if (parms.isArray()) {
            std::vector<QOH> p = parms.getArrayAsVector();
            // Cuts the parameters to the filters that are undone, or fills up with nulls when
            // there are fewer, so that both arrays match one to one.
            p.resize(generic, QOH::newNull());
            s.getDict().replaceKey("/DecodeParms", QOH::newArray(p));
        } else if (!parms.isNull() && generic == filters.size()) {
            // Parameters given as a single dictionary are passed on only when no image filter
            // stays behind.
            s.getDict().replaceKey("/DecodeParms", QOH::newArray({parms}));
        }
        std::string plain;
        try {
            // This level also covers the run-length filter but leaves JPEG data alone. A filter
            // that cannot be undone throws, and the message goes into why.
            auto b = s.getStreamData(qpdf_dl_specialized);
            plain.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        } catch (const std::exception& e) {
            why = std::string("its data does not decode: ") + e.what();
            return std::nullopt;
        }
        // The nulls take the old filter entries away, as the data is now plain. A JPEG or JPEG
        // 2000 filter that still applies is therefore set after this call.
        stream.replaceStreamData(plain, QOH::newNull(), QOH::newNull());
        if (generic == filters.size()) {
            d.removeKey("/Filter");
            d.removeKey("/DecodeParms");
        } else {
            d.replaceKey("/Filter", filters.back());
            d.removeKey("/DecodeParms");
        }
    }
    return stream;
}

// Writes the image from BI to EI. It gives nullopt when the colour space needs a name but
// resources is not a dictionary. The bytes stay compressed as they are, with a hex layer around
// them.
std::optional<std::string> streamAsInline(QPDF& pdf, QOH image, QOH resources)
{
    (void)pdf;
    QOH d = image.getDict();
    std::string text = "BI";
    auto add = [&](const char* key, QOH v) { text += std::string(" ") + key + " " + v.unparse(); };
    add("/W", d.getKey("/Width"));
    add("/H", d.getKey("/Height"));
    add("/BPC", d.getKey("/BitsPerComponent"));
    QOH cs = d.getKey("/ColorSpace");
    if (cs.isName() && isDeviceName(cs.getName())) {
        add("/CS", cs);
    } else {
        if (!resources.isDictionary())
            return std::nullopt;
        QOH spaces = resources.getKey("/ColorSpace");
        // A resource dictionary without colour spaces gets an empty one, so that the new name has
        // a place to go.
        if (!spaces.isDictionary()) {
            spaces = QOH::newDictionary();
            resources.replaceKey("/ColorSpace", spaces);
        }
        std::string name;
        for (const auto& key : spaces.getKeys()) {
            QOH v = spaces.getKey(key);
            // A space that is already listed is used again under its name. That can only be told
            // for indirect objects, by their object number; a direct one gets a new entry.
            if (v.isIndirect() && cs.isIndirect() && v.getObjGen() == cs.getObjGen())
                name = key;
        }
        // Looks for the first free name and does not run at all when one was found above. With
        // /QsI0 and /QsI1 taken, the name becomes /QsI2.
        for (int i = 0; name.empty(); ++i)
            if (!spaces.hasKey("/QsI" + std::to_string(i)))
                name = "/QsI" + std::to_string(i);
        spaces.replaceKey(name, cs);
        text += " /CS " + name;
    }
    for (const auto& [key, abbrev] : {std::pair{"/Interpolate", "/I"}, std::pair{"/Decode", "/D"}})
        if (d.hasKey(key))
            add(abbrev, d.getKey(key));
    QOH filter = d.getKey("/Filter");
    // Filters are listed in the order they are undone, so hex comes first and the image's own
    // filter after it.
    text += " /F [/AHx";
    if (filter.isName())
        text += " " + filter.getName();
    text += "] ID\n";
    // The raw data is taken, still compressed, to match the filter named above. In hex it cannot
    // contain the letters EI, which would end the image too early.
    auto raw = image.getRawStreamData();
    text += hex(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
    text += "\nEI";
    return text;
}

} // namespace qs::pdfimg
