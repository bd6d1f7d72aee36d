#include "layout/detail/pdfsanitise.h"

#include "layout/pdf/fixcol.h"

#include <algorithm>
#include <set>

#include <qpdf/QPDF.hh>

namespace qs {

std::optional<std::string> pageCategory(QPDFObjectHandle page)
{
    QPDFObjectHandle h = page.getKey("/PieceInfo");
    for (const char* key : {"/quireset", "/Private", "/Insertion"}) {
        if (!h.isDictionary())
            return std::nullopt;
        h = h.getKey(key);
    }
    if (!h.isName())
        return std::nullopt;
    return h.getName().substr(1);
}

namespace {

// Takes page out of its page tree: nodes left without kids go with it, and
// every ancestor's /Count drops by one.
void unlinkPage(QPDFObjectHandle page)
{
    std::set<QPDFObjGen> seen; // a damaged tree may loop
    bool removing = true;
    QPDFObjectHandle node = page;
    for (QPDFObjectHandle parent = page.getKey("/Parent"); parent.isDictionary();
         node = parent, parent = parent.getKey("/Parent")) {
        if (parent.isIndirect() && !seen.insert(parent.getObjGen()).second)
            break;
        if (removing) {
            QPDFObjectHandle kids = parent.getKey("/Kids");
            if (kids.isArray()) {
                for (int i = 0; i < kids.getArrayNItems(); ++i) {
                    if (kids.getArrayItem(i).getObjGen() == node.getObjGen()) {
                        kids.eraseItem(i);
                        break;
                    }
                }
                removing = kids.getArrayNItems() == 0;
            }
        }
        QPDFObjectHandle count = parent.getKey("/Count");
        if (count.isInteger())
            parent.replaceKey("/Count", QPDFObjectHandle::newInteger(std::max<long long>(0, count.getIntValue() - 1)));
    }
}

} // namespace

PageSplit split_pages(QPDF& pdf, const std::function<bool(const std::string&)>& take)
{
    PageSplit out;
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages(); // a copy: the tree changes below
    bool changed = false;
    for (const auto& page : pages) {
        auto cat = pageCategory(page);
        if (!cat || (take && !take(*cat)))
            continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == *cat; });
        if (it == out.end()) {
            out.emplace_back(*cat, std::vector<QPDFObjectHandle>{});
            it = std::prev(out.end());
        }
        it->second.push_back(page);
        unlinkPage(page);
        changed = true;
    }
    if (changed)
        pdf.updateAllPagesCache();
    return out;
}

namespace {

// Whether the page has /Resources of its own or from a page tree node above
// it (the parent chain is followed at most as deep as any sane tree goes).
bool hasResources(QPDFObjectHandle page)
{
    for (int depth = 0; depth < 64 && page.isDictionary(); ++depth) {
        if (page.hasKey("/Resources"))
            return true;
        page = page.getKey("/Parent");
    }
    return false;
}

} // namespace

bool ensure_contents(QPDF& pdf)
{
    bool changed = false;
    for (auto page : pdf.getAllPages()) {
        if (!page.hasKey("/Contents")) {
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, std::string()));
            changed = true;
        }
        // xdvipdfmx cannot include a page without resources either.
        if (!hasResources(page)) {
            page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            changed = true;
        }
    }
    return changed;
}

bool sanitise(QPDF& pdf, const std::optional<std::filesystem::path>& opath, bool forced)
{
    const bool changed = ensure_contents(pdf);
    if ((changed || forced) && opath)
        outpdf(pdf, *opath);
    return changed;
}

bool sanitise(const std::filesystem::path& path, const std::optional<std::filesystem::path>& opath, bool forced)
{
    PdfDoc pdf = readpdf(path);
    return sanitise(*pdf, opath, forced);
}

} // namespace qs
