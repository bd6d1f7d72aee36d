// The oracle of a fuzz target. A broken promise prints what was expected and
// aborts: libFuzzer records the input as a crash, and the replay driver
// (replay_main.cpp) names the corpus file that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* cond, const std::string& what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: fuzz oracle failed: %s\n  %s\n", file, line, cond, what.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzzcheck

// FUZZ_CHECK(condition, text describing the case): the text is only built
// when the condition fails.
#define FUZZ_CHECK(cond, what)                                                                                         \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::fuzzcheck::fail(#cond, (what), __FILE__, __LINE__);                                                      \
    } while (0)
