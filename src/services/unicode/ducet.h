// Collation: the default collation element table ("allkeys.txt" in the data
// folder's "unicode" folder), sort keys with the variable-weighting options
// of the collation algorithm, and tables tailored by collation rules.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qs {

// Variable weighting.
enum : int { NONIGNORE = 0, BLANK = 1, SHIFT = 2, SHIFTTRIM = 3 };

// A collation element of the table: primary, secondary and tertiary weight.
struct CollElement {
    uint16_t p = 0, s = 0, t = 0;
    bool operator==(const CollElement&) const = default;
};

// The lookup form of an element: the three weights and a fourth weight that
// depends on the variable weighting.
struct LookupElement {
    uint16_t p = 0, s = 0, t = 0;
    uint32_t q = 0;
    // The ten bytes, big-endian: primary, secondary, tertiary, fourth.
    std::string bytes() const;
    bool operator==(const LookupElement&) const = default;
};

struct DucetEntry {
    std::vector<CollElement> ces;
    bool variable = false; // the first element is variable ("*" in the file)
};

using Weights3 = std::array<uint16_t, 3>;

class DUCET {
public:
    // A table read from localfile (empty: the default file, in the data
    // folder or else where the Unicode data package installs it). Throws
    // runtime_error when the file cannot be read.
    explicit DUCET(const std::string& localfile = {});
    // A table holding a copy of basedict, the fixed specials and the default
    // options; no file is read.
    explicit DUCET(const std::unordered_map<std::u32string, DucetEntry>& basedict);

    // The default table, "unicode/allkeys.txt": in the data folder (an
    // installed copy), else in the build folder that copied it.
    static std::string defaultFile();

    // The entry of a key: the table's own, or else its base table's.
    const DucetEntry* find(std::u32string_view key) const;
    // The entry of a key, derived for a single character that the table lacks.
    DucetEntry entry(std::u32string_view key) const;
    void set(const std::u32string& key, DucetEntry e) { entries_[key] = std::move(e); }

    // Lookup-form elements of the entry of key, and the new following-variable state.
    std::pair<std::vector<LookupElement>, bool> lookup(std::u32string_view key, int mode, bool state = false) const;
    // The lookup-form elements of the text (brought to NFD first), one table
    // entry after the other; fn returns false to stop.
    void getces(std::string_view text, int mode, const std::function<bool(const LookupElement&)>& fn) const;
    std::vector<LookupElement> getces(std::string_view text, int mode = NONIGNORE) const;
    // The sort key: primaries, secondaries, tertiaries and the two halves of
    // the fourth weights, non-zero 16-bit weights big-endian, runs separated by
    // 0x0000; level n > 0 keeps the first n runs.
    std::string sortkey(std::string_view text, int level = 0, int mode = NONIGNORE) const;

    const std::map<std::string, Weights3>& specials() const { return specials_; }
    const std::map<std::string, std::string>& parameters() const { return parameters_; }
    std::map<std::string, std::string>& parameters() { return parameters_; }

private:
    friend std::shared_ptr<DUCET> tailored(std::string_view rules, std::shared_ptr<const DUCET> base);
    explicit DUCET(std::shared_ptr<const DUCET> base);
    void setDefaults();
    void read(const std::string& text);

    std::shared_ptr<const DUCET> base_;
    std::unordered_map<std::u32string, DucetEntry> entries_;
    std::map<std::string, Weights3> specials_;
    std::map<std::string, std::string> parameters_;
};

// The process-wide default table, read on first use.
std::shared_ptr<const DUCET> defaultDucet();
// A new table: the base (default: the default table) with the collation
// rules applied. The base keeps its entries.
std::shared_ptr<DUCET> tailored(std::string_view rules, std::shared_ptr<const DUCET> base = nullptr);
std::string get_sortkey(std::string_view text, int level = 0, int variable = NONIGNORE, const DUCET* ducet = nullptr);
std::vector<LookupElement> get_ces(std::string_view text, int variable = NONIGNORE, const DUCET* ducet = nullptr);
// A sort key's 16-bit units as four upper-case hexadecimal digits joined by ".".
std::string strkey(std::string_view key);

} // namespace qs
