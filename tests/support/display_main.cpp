// The main of the window tests: the toolkit is started once (the tests run
// under a virtual X display, see run-display.sh), then every test runs.
//
// A critical of GLib or the toolkit (a timer removed twice, a widget used
// after it was destroyed), or a warning of a child property asked of a
// container the widget is no child of, fails the test during which it came,
// with its text and the call stack that raised it: such a fault comes and
// goes with the timing, and a test that merely printed it would pass.
#include "support/criticals.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex tolerableLock;
std::vector<std::string> tolerable;

bool tolerated(const std::string& message)
{
    std::lock_guard l(tolerableLock);
    for (const std::string& t : tolerable)
        if (message.find(t) != std::string::npos)
            return true;
    return false;
}

std::string field(const GLogField* fields, gsize n, const char* key)
{
    for (gsize i = 0; i < n; ++i)
        if (std::strcmp(fields[i].key, key) == 0 && fields[i].value)
            return fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                        : std::string(static_cast<const char*>(fields[i].value),
                                                      static_cast<std::size_t>(fields[i].length));
    return {};
}

std::string callStack()
{
    void* frames[48];
    const int n = backtrace(frames, 48);
    char** names = backtrace_symbols(frames, n);
    std::string out;
    for (int i = 2; i < n && names; ++i)
        out += std::string("\n    ") + names[i];
    std::free(names);
    return out;
}

// A warning that a widget was asked for a child property of a container it
// is no child of (a row of a grid that holds it no more): as wrong as a
// critical, and as quiet.
bool childPropertyWarning(GLogLevelFlags level, const std::string& message)
{
    return (level & G_LOG_LEVEL_WARNING) && message.find("child property") != std::string::npos;
}

GLogWriterOutput failOnCritical(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data)
{
    if (const std::string message = field(fields, n, "MESSAGE");
        ((level & G_LOG_LEVEL_CRITICAL) || childPropertyWarning(level, message)) && !tolerated(message))
        ADD_FAILURE() << field(fields, n, "GLIB_DOMAIN")
                      << ((level & G_LOG_LEVEL_CRITICAL) ? "-CRITICAL " : "-WARNING ") << message << callStack();
    return g_log_writer_default(level, fields, n, data);
}

} // namespace

qs::testing::ToleratedCritical::ToleratedCritical(std::string text)
{
    std::lock_guard l(tolerableLock);
    tolerable.push_back(std::move(text));
}

qs::testing::ToleratedCritical::~ToleratedCritical()
{
    std::lock_guard l(tolerableLock);
    tolerable.pop_back();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_log_set_writer_func(failOnCritical, nullptr, nullptr);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "No display: run the window tests under xvfb-run (tests/support/run-display.sh)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
