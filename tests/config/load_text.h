#pragma once
// Loads a configuration text in-process and captures what the load printed.

#include "config/loader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

struct LoadResult
{
    bool        ok;
    std::string output;
};

inline LoadResult loadText(const std::string &text, bool skipModel = false)
{
    std::istringstream is(text);
    testing::internal::CaptureStdout();
    const bool ok = Config::loadConfig(is, skipModel);
    return {ok, testing::internal::GetCapturedStdout()};
}
