#include "ui/loopsource.h"

#include "services/logging.h"

#include <exception>
#include <utility>

namespace qs::ui {

namespace {

constexpr auto log = &logging::named<"ui">;

struct Call {
    std::function<bool()> fn;
    bool once = false;
    GSource* self = nullptr; // not a reference: the loop holds the source while it runs
};

gboolean dispatch(gpointer p)
{
    auto* call = static_cast<Call*>(p);
    // A single call is over as it starts, so that the function sees its
    // owner free (not pending) and may start it again.
    if (call->once)
        g_source_destroy(call->self);
    bool again = false;
    try {
        again = call->fn() && !call->once;
    } catch (const std::exception& e) {
        QS_LOG(log(), logging::ERROR) << "A main-loop call failed: " << e.what();
    }
    return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeCall(gpointer p)
{
    delete static_cast<Call*>(p);
}

} // namespace

void LoopSource::attach(GSource* source, std::function<bool()> fn, bool once)
{
    stop();
    auto* call = new Call{std::move(fn), once, source};
    g_source_set_callback(source, dispatch, call, freeCall);
    g_source_attach(source, nullptr);
    source_ = source;
}

void LoopSource::after(guint ms, std::function<void()> fn)
{
    attach(
        g_timeout_source_new(ms),
        [fn = std::move(fn)] {
            fn();
            return false;
        },
        true);
}

void LoopSource::every(guint ms, std::function<bool()> fn)
{
    attach(g_timeout_source_new(ms), std::move(fn), false);
}

void LoopSource::idle(std::function<void()> fn, int priority)
{
    GSource* s = g_idle_source_new();
    g_source_set_priority(s, priority);
    attach(
        s,
        [fn = std::move(fn)] {
            fn();
            return false;
        },
        true);
}

void LoopSource::stop()
{
    if (GSource* s = std::exchange(source_, nullptr)) {
        g_source_destroy(s);
        g_source_unref(s);
    }
}

bool LoopSource::pending() const
{
    return source_ && !g_source_is_destroyed(source_);
}

} // namespace qs::ui
