// Whether a process the tests started (or one of its children) has ended.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace qs::testing {

// Gone, or a zombie that nobody has reaped yet (an orphan's end).
inline bool processEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits for the process to end; false only when it has not ended after a
// bound that ends a wait that would otherwise hang (two minutes).
inline bool ends(pid_t pid)
{
    for (int i = 0; i < 120 * 20 && !processEnded(pid); ++i)
        ::usleep(50000);
    return processEnded(pid);
}

// Waits for a file to hold what read takes from it (read gives true);
// false only after the same bound.
template <class Read> bool waitForFile(Read read)
{
    for (int i = 0; i < 120 * 20; ++i) {
        if (read())
            return true;
        ::usleep(50000);
    }
    return read();
}

} // namespace qs::testing
