// A view stand-in for the picture-list tests: per-file default media, a
// book list and a count of save requests.
#pragma once

#include <fstream>
#include <map>
#include <string>

#include "fakeview.h"
#include "support/tempdir.h"

namespace qs::testing {

// Media, books and saving are answered from plain members that a test sets or reads directly; the
// rest comes from FakeView.
class PicView : public FakeView {
public:
    std::map<std::string, std::string> ownerMedia; // src -> default media
    std::string mediaDefault = "paw";
    std::vector<std::pair<std::string, std::filesystem::path>> books;
    int saves = 0;

    // Both halves of the pair carry the same letters. A file without an entry gets mediaDefault,
    // and the second argument has no influence.
    std::pair<std::string, std::string> picMedia(const std::string& fname, const std::optional<std::string>&) override
    {
        auto it = ownerMedia.find(fname);
        const std::string m = it == ownerMedia.end() ? mediaDefault : it->second;
        return {m, m};
    }
    std::vector<std::pair<std::string, std::filesystem::path>> getAllBooks() const override { return books; }
    bool savePics(bool, bool) override
    {
        ++saves;
        return true;
    }

    // Replaces any project set before. The folder is neither created nor checked.
    void openProject(const std::filesystem::path& dir, const std::string& id = "TST")
    {
        prj = std::make_unique<ProjectInfo>();
        prj->path = dir;
        prj->prjid = id;
    }
};

// Parent folders come first because a stream does not create them. The stream is a temporary, so
// the file is flushed and closed when the function returns, and binary mode keeps line ends as
// given.
inline void writeText(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace qs::testing
