// A flag held set for a scope: it is set when the holder is made and gets
// its earlier value back when the holder goes, on every exit (a return, an
// exception), so a "loading" or "filling" flag never outlives the work that
// set it.
#pragma once

#include <utility>

namespace qs {

class HeldFlag {
public:
    explicit HeldFlag(bool& flag, bool value = true) : flag_(flag), was_(std::exchange(flag, value)) {}
    ~HeldFlag() { flag_ = was_; }
    HeldFlag(const HeldFlag&) = delete;
    HeldFlag& operator=(const HeldFlag&) = delete;

private:
    bool& flag_;
    bool was_;
};

} // namespace qs
