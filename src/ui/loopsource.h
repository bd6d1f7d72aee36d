// A timer or idle call of the GTK main loop, owned by the object it works
// for. The owner may stop it at any time, and as often as it likes: when the
// call has already run out (it answered "no more", or it ran once) or was
// stopped before, stopping does nothing. Going away stops it, so a call never
// runs for an owner that is gone.
//
// Why not keep the number that g_timeout_add answers: that number names the
// call only while it is pending. Kept past the call's end and removed then,
// it makes GLib complain ("Source ID ... was not found") or, once the number
// is reused, removes somebody else's call. Here the owner holds the call
// itself (a reference to its GSource), which stays valid after it ends.
//
// The function runs on the main loop of the default context; it may stop,
// restart or destroy its own owner (the function lives until it returns).
// GTK main thread only.
#pragma once

#include <glib.h>

#include <functional>

namespace qs::ui {

class LoopSource {
public:
    LoopSource() = default;
    ~LoopSource() { stop(); }
    LoopSource(const LoopSource&) = delete;
    LoopSource& operator=(const LoopSource&) = delete;

    // fn runs after ms milliseconds. A call still pending is stopped first.
    void after(guint ms, std::function<void()> fn);
    // fn runs every ms milliseconds for as long as it answers true.
    void every(guint ms, std::function<bool()> fn);
    // fn runs once when the loop has nothing more urgent to do.
    void idle(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT_IDLE);

    // Stops the call when it is still to come; nothing otherwise.
    void stop();
    // True while the call is still to come: false once a single call has
    // started to run, or a repeated one has answered false.
    bool pending() const;
    explicit operator bool() const { return pending(); }

private:
    void attach(GSource* source, std::function<bool()> fn, bool once);

    GSource* source_ = nullptr; // our reference; null when never started or stopped
};

} // namespace qs::ui
