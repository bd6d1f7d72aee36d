// Adjustment lists: per book, per paragraph, the lines to gain or lose
// (stretch) and an expansion percentage with the paragraph's marker. The
// ".adj" file is one row per line: "BOOK c.v +1[2] % \p 95 comment"; a
// stretch may carry both signs ("+-0": the paragraph can lose or gain a line).
#pragma once

#include "core/adjlists.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace qs {

struct AdjRow {
    std::string book;      // book id, with a capital side letter in a diglot
    std::string reference; // "12.5", "1.2a" ...
    int paragraph = 1;
    std::string stretch; // as written: "+1", "-0" ...
    std::string marker;
    int expansion = 100;
    std::string comment;
    bool operator==(const AdjRow&) const = default;
};

// The plain row store: rows in order; a row's handle is its position.
class Liststore {
public:
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear() { rows_.clear(); }
    AdjRow& operator[](std::size_t i) { return rows_.at(i); }
    const AdjRow& operator[](std::size_t i) const { return rows_.at(i); }
    std::size_t append(AdjRow r)
    {
        rows_.push_back(std::move(r));
        return rows_.size() - 1;
    }
    std::size_t insert(std::size_t pos, AdjRow r)
    {
        pos = std::min(pos, rows_.size());
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(r));
        return pos;
    }
    void remove(std::size_t pos) { rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(pos)); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

private:
    std::vector<AdjRow> rows_;
};

// Parses one line of a ".adj" file; nothing when it does not fit.
std::optional<AdjRow> parseAdjLine(const std::string& line, int centre = 100);
// The line a row is written as (without the line feed).
std::string adjLine(const AdjRow& row);

class AdjList : public ViewAdjList {
public:
    AdjList(int centre = 100, int lowdiff = 95, int highdiff = 105,
            std::optional<std::filesystem::path> fname = std::nullopt);

    using Key = std::tuple<int, int, int, std::string, int, std::string, std::string>;
    using Target = std::variant<std::string, std::size_t>; // paragraph reference or row handle
    using Action = std::function<void(AdjRow& row, std::size_t handle)>;

    void clear() { liststore_.clear(); }
    std::size_t size() const { return liststore_.size(); }
    Liststore& rows() { return liststore_; }
    const Liststore& rows() const { return liststore_; }

    // Reads the file (rows sorted); a file that is not UTF-8 throws.
    void readAdjlist(const std::filesystem::path& path);
    void createAdjlist(std::optional<std::filesystem::path> path = std::nullopt);
    bool save() override;
    static void remove_file(const std::filesystem::path& path);

    // A row (handle), the position to insert at, or -1.
    std::variant<std::size_t, std::ptrdiff_t> find(const std::string& book, const std::string& ref, int para) const;
    void setval(const std::string& book, const std::string& ref, int para, const std::string& stretch,
                const std::string& marker, std::optional<int> expansion = std::nullopt, bool append = false,
                bool force = false, const std::string& comment = "");
    void sort();
    static Key calckey(const AdjRow& row);
    bool changeval(const Target& target, const Action& action, bool insert = false);
    void increment(const Target& target, int offset, const std::optional<std::string>& marker = std::nullopt);
    void expand(const Target& target, int offset, const std::optional<std::string>& marker = std::nullopt);
    struct Info {
        std::string stretch;
        int expansion;
        std::size_t handle;
    };
    std::optional<Info> getinfo(const Target& target, bool insert = false);

    // What the book conversion reads: 0 book, 1 reference, 2 paragraph,
    // 3 stretch, 4 marker, 5 expansion, 6 comment.
    std::vector<std::vector<std::string>> liststore() const override;

    int centre, lowdiff, highdiff;
    bool changed = false;
    // Set when the file could not be read: it is never written over.
    bool unreadable = false;
    std::optional<std::filesystem::path> adjfile;

private:
    Liststore liststore_;
};

// Lets the view make its lists with this class.
void registerAdjLists();

} // namespace qs
