// The main of the window tests: the toolkit is started once (the tests run
// under a virtual X display, see run-display.sh), then every test runs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "No display: run the window tests under xvfb-run (tests/support/run-display.sh)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
