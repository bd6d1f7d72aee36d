// The view's side of the per-book adjustment lists: the lists themselves
// live in layout, which registers a maker here (as the PDF finishing plugs
// into the job), so that the view keeps, hands out and saves them.
#pragma once

#include "services/book/usfm.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace qs {

// One book's list as the view holds it.
class ViewAdjList : public AdjListRows {
public:
    // Writes the file; true when there were unsaved changes.
    virtual bool save() = 0;
};

// Makes a book's list for its file, reading the file when it exists.
using AdjListMaker = std::function<std::shared_ptr<ViewAdjList>(const std::filesystem::path& file)>;
void setAdjListMaker(AdjListMaker maker);
const AdjListMaker& adjListMaker();

} // namespace qs
