/*
 * Small helpers for progress, adjustment signs and links, and a mutex-guarded queue through which
 * errors can be handed from one thread to another.
 */
#include "mainwindow/frame/windowservices.h"

namespace qs::window {

// Closes a twentieth of the remaining gap: 0.5 becomes 0.525, and 1 stays 1.
double nextProgress(double f)
{
    return f < 0.1 ? 0.1 : (1 + 19 * f) / 20;
}

// Both signs may apply: 1, 2, 3 gives "+-".
std::string getsign(int shorter, int asSet, int longer)
{
    std::string s = (shorter > 0 && shorter < asSet) ? "-" : "";
    if (asSet < longer)
        s = "+" + s;
    return s;
}

std::string hrefOf(const std::string& markup)
{
    static const std::string key = "href=\"";
    for (std::size_t at = markup.find(key); at != std::string::npos; at = markup.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        const std::size_t end = markup.find('"', start);
        if (end == std::string::npos)
            return {};
        const std::string v = markup.substr(start, end - start);
        // A value holding an angle bracket is passed over and the search goes on to the next href.
        if (v.find_first_of("<>") == std::string::npos)
            return v;
    }
    return {};
}

void ErrorQueue::post(PostedError e)
{
    std::lock_guard<std::mutex> lock(mu_);
    q_.push_back(std::move(e));
}

std::vector<PostedError> ErrorQueue::takeAll()
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<PostedError> out(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
    // Moving the elements out leaves empty shells behind, which must be cleared under the same
    // lock.
    q_.clear();
    return out;
}

bool ErrorQueue::empty() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return q_.empty();
}

} // namespace qs::window
