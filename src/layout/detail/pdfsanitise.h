// Repairs of PDFs that the job includes or finishes: pages without content,
// and the split of pages that the TeX macros mark as cover or insert pages.
#pragma once

#include "layout/pdf/pdfdoc.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace qs {

// The insert category of a page: the name at /PieceInfo /quireset /Private
// /Insertion without its "/" ("cover"); nothing when the chain is
// incomplete.
std::optional<std::string> pageCategory(QPDFObjectHandle page);

// Pages removed from a document, by category, in the order in which each
// category's first page occurs.
using PageSplit = std::vector<std::pair<std::string, std::vector<QPDFObjectHandle>>>;

// Removes the marked pages whose category passes take (every marked page
// when take is empty) from the page tree of pdf and returns them. A page tree
// node left without kids is removed from its parent, and the /Count of every
// ancestor drops by the pages removed below it.
PageSplit split_pages(QPDF& pdf, const std::function<bool(const std::string&)>& take = {});

// Gives every page without /Contents an empty content stream, and every page
// without resources (its own or inherited) an empty /Resources dictionary:
// xdvipdfmx includes neither kind of page. True when any page changed.
bool ensure_contents(QPDF& pdf);

// Reads path, repairs pages without content and, when anything changed or
// forced is set, writes the document to opath. True when anything changed.
bool sanitise(const std::filesystem::path& path, const std::optional<std::filesystem::path>& opath, bool forced = true);
bool sanitise(QPDF& pdf, const std::optional<std::filesystem::path>& opath, bool forced = true);

} // namespace qs
