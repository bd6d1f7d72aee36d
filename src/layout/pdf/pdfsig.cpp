#include "layout/pdf/pdfsig.h"

#include <qpdf/QPDF.hh>

namespace qs {

namespace {

constexpr std::size_t kidsPerNode = 8;

QPDFObjectHandle pagesNode(QPDF& pdf, const std::vector<QPDFObjectHandle>& kids, long long count)
{
    QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    node.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    node.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    node.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    for (auto kid : kids)
        kid.replaceKey("/Parent", node);
    return node;
}

QPDFObjectHandle subtree(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages, std::size_t from, std::size_t to)
{
    const std::size_t n = to - from;
    if (n <= kidsPerNode)
        return pagesNode(pdf, std::vector<QPDFObjectHandle>(pages.begin() + from, pages.begin() + to), n);
    // Split into kidsPerNode parts of nearly equal size.
    std::vector<QPDFObjectHandle> kids;
    for (std::size_t i = 0; i < kidsPerNode; ++i) {
        const std::size_t a = from + n * i / kidsPerNode, b = from + n * (i + 1) / kidsPerNode;
        if (b > a)
            kids.push_back(subtree(pdf, pages, a, b));
    }
    return pagesNode(pdf, kids, static_cast<long long>(n));
}

} // namespace

QPDFObjectHandle buildPagesTree(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages)
{
    return subtree(pdf, pages, 0, pages.size());
}

PdfDoc make_signatures(PdfDoc doc, const SignatureSettings& settings)
{
    // Imposition plugs in here; until then the pages pass unchanged.
    return doc;
}

} // namespace qs
