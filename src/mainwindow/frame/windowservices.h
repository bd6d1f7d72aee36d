// What the window's services compute, apart from the toolkit: the progress
// fraction, the stretch sign of a paragraph, the link of a folder label, and
// the queue of errors that other threads post for the main loop to show.
#pragma once

#include "services/viewapi.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qs::window {

// One advance of the progress bar from fraction f: 0.1 below 0.1, else a
// twentieth of the way left to 1.
double nextProgress(double f);

// The stretch sign of a paragraph from its line counts at looseness -1
// (shorter), 0 (as set) and +1 (longer): "-" when it can lose a line, "+"
// in front when it can gain one.
std::string getsign(int shorter, int asSet, int longer);

// The value of the first href="..." of a label's markup (no angle bracket
// inside); empty when there is none.
std::string hrefOf(const std::string& markup);

// An error that a worker thread posted, with its dialog options.
struct PostedError {
    std::string text;
    std::optional<std::string> secondary;
    ErrorOptions opts;
};

// Errors posted from other threads, in order. A post never replaces an
// error that is still waiting: each is shown in turn.
class ErrorQueue {
public:
    void post(PostedError e);
    // Takes every waiting error, oldest first.
    std::vector<PostedError> takeAll();
    bool empty() const;

private:
    mutable std::mutex mu_;
    std::deque<PostedError> q_;
};

} // namespace qs::window
