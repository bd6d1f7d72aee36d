// A map from text keys to values that remembers the order in which keys were
// first inserted; style-sheet records and sheets are written in that order.
// Lookups are hashed; erasing is linear in the size of the map.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qs {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V> class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init)
    {
        for (const auto& [k, v] : init)
            (*this)[k] = v;
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear()
    {
        items_.clear();
        index_.clear();
    }

    bool contains(std::string_view k) const { return slotIn(index_, k) != index_.end(); }
    V* find(std::string_view k)
    {
        auto it = slotIn(index_, k);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const V* find(std::string_view k) const
    {
        auto it = slotIn(index_, k);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    // The value of k, inserted at the end (default-constructed) when missing.
    V& operator[](std::string_view k)
    {
        auto it = slotIn(index_, k);
        if (it != index_.end())
            return items_[it->second].second;
        index_.emplace(std::string(k), items_.size());
        items_.emplace_back(std::string(k), V{});
        return items_.back().second;
    }
    // Keeps the position of an existing key.
    void set(std::string_view k, V v) { (*this)[k] = std::move(v); }
    bool erase(std::string_view k)
    {
        auto it = slotIn(index_, k);
        if (it == index_.end())
            return false;
        std::size_t pos = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t i = pos; i < items_.size(); ++i)
            index_[items_[i].first] = i;
        return true;
    }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& [k, v] : items_)
            out.push_back(k);
        return out;
    }
    bool operator==(const OrderedMap& o) const { return items_ == o.items_; }

private:
    std::vector<value_type> items_;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
    // Looks k up in index (without a copy of k, except in C++17, which
    // users of the PDF library's headers are compiled as).
    template <class Index> static auto slotIn(Index& index, std::string_view k)
    {
#if __cplusplus >= 202002L
        return index.find(k);
#else
        return index.find(std::string(k));
#endif
    }
};

} // namespace qs
