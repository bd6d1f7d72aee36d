// A main-loop call held by its owner: stopped in any state, as often as the
// owner likes, without a complaint from GLib and without running late.
#include "ui/loopsource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using qs::ui::LoopSource;

namespace {

// Counts GLib's complaints ("Source ID ... was not found when attempting to
// remove it") while it lives.
struct GLibComplaints {
    std::vector<std::string> seen;
    guint handler = g_log_set_handler(
        "GLib", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const gchar*, GLogLevelFlags, const gchar* m, gpointer self) {
            static_cast<GLibComplaints*>(self)->seen.emplace_back(m);
        },
        this);
    ~GLibComplaints() { g_log_remove_handler("GLib", handler); }
};

// Runs the default main loop until cond holds (a tick keeps it turning).
void runUntil(const std::function<bool()>& cond)
{
    LoopSource tick;
    tick.every(5, [] { return true; });
    for (int i = 0; i < 2000 && !cond(); ++i)
        g_main_context_iteration(nullptr, TRUE);
}

// Turns the loop until nothing is left to do at once.
void drain()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace

// A call that ran out (a single call, or a repeated one that answered
// false) is stopped again and again, and its owner goes: nothing to remove,
// nothing said.
TEST(LoopSource, StoppingACallThatRanOutSaysNothing)
{
    struct Kind {
        const char* name;
        std::function<void(LoopSource&, int&)> start;
    };
    const std::vector<Kind> kinds = {
        {"after", [](LoopSource& s, int& ran) { s.after(1, [&ran] { ++ran; }); }},
        {"idle", [](LoopSource& s, int& ran) { s.idle([&ran] { ++ran; }); }},
        {"every", [](LoopSource& s, int& ran) { s.every(1, [&ran] { return ++ran < 3; }); }},
    };
    for (const Kind& k : kinds) {
        GLibComplaints complaints;
        int ran = 0;
        {
            LoopSource s;
            k.start(s, ran);
            EXPECT_TRUE(s.pending()) << k.name;
            runUntil([&] { return !s.pending(); });
            drain();
            EXPECT_FALSE(s) << k.name;
            s.stop();
            s.stop();
        }
        EXPECT_EQ(ran, std::string(k.name) == "every" ? 3 : 1) << k.name;
        EXPECT_TRUE(complaints.seen.empty()) << k.name << ": " << complaints.seen.front();
    }
}

// Stopped, restarted or gone before its time, a call does not run; a
// restart replaces the pending call.
TEST(LoopSource, AStoppedOrReplacedCallNeverRuns)
{
    GLibComplaints complaints;
    std::vector<std::string> ran;
    LoopSource stopped, replaced;
    stopped.after(1, [&] { ran.push_back("stopped"); });
    stopped.stop();
    EXPECT_FALSE(stopped.pending());
    replaced.idle([&] { ran.push_back("first"); });
    replaced.after(1, [&] { ran.push_back("second"); });
    {
        LoopSource gone;
        gone.idle([&] { ran.push_back("gone"); });
    }
    runUntil([&] { return !replaced.pending(); });
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    EXPECT_TRUE(complaints.seen.empty()) << complaints.seen.front();
}

// Inside its own call the owner is free: a single call may start itself
// again (a retry), and a repeated one may destroy its owner.
TEST(LoopSource, ACallMayRestartOrDestroyItsOwner)
{
    GLibComplaints complaints;
    LoopSource retry;
    int tries = 0;
    std::function<void()> attempt = [&] {
        EXPECT_FALSE(retry.pending());
        if (++tries < 3)
            retry.after(1, attempt);
    };
    retry.after(1, attempt);
    runUntil([&] { return tries == 3; });
    EXPECT_EQ(tries, 3);

    auto owner = std::make_unique<LoopSource>();
    int calls = 0;
    owner->every(1, [&] {
        ++calls;
        owner.reset();
        return true; // asks for more, but the owner is gone
    });
    runUntil([&] { return !owner; });
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(complaints.seen.empty()) << complaints.seen.front();
}
