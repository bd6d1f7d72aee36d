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

// Waits up to the given seconds for the process to end.
inline bool endsWithin(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 20 && !processEnded(pid); ++i)
        ::usleep(50000);
    return processEnded(pid);
}

} // namespace qs::testing
