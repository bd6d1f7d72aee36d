// A fresh temporary folder for the running test, unique per test and
// process, so that tests can run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qs::testing {

inline std::filesystem::path freshTempDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto p = std::filesystem::temp_directory_path() / ("qs_" + std::string(info->test_suite_name()) + "_" +
                                                             info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

} // namespace qs::testing
