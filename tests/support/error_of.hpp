// The message of the exception an action throws, or "<no error>"; what a
// failure message a user reads must hold.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace corvanta::testing {

inline std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no error>";
}

// The message names `file` (not a hidden temporary sibling of it) and states `cause` once.
inline ::testing::AssertionResult names_file_and_cause_once(const std::string& message,
                                                            const std::filesystem::path& file,
                                                            const std::string& cause) {
    const auto first = message.find(cause);
    if (first == std::string::npos || message.find(cause, first + 1) != std::string::npos) {
        return ::testing::AssertionFailure() << "\"" << cause << "\" not stated once in: " << message;
    }
    if (message.find(file.string()) == std::string::npos || message.find(".tmp-") != std::string::npos) {
        return ::testing::AssertionFailure() << file << " not named as it stands in: " << message;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace corvanta::testing
