// Fake desktop programs for tests: shell scripts in a private folder put first
// on PATH (restored afterwards), each recording its argument list to a log.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvanta::testing {

class FakeTools {
public:
    // only_fakes: PATH holds the fake folder and the system folders of sh, sleep
    // and friends, so no real desktop tool is found.
    explicit FakeTools(bool only_fakes = true);
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // A program `name` that records its arguments, then runs `body` (sh code).
    void add(const std::string& name, const std::string& body);
    // The argument lists of every run of `name`, in order.
    std::vector<std::vector<std::string>> calls(const std::string& name) const;
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string saved_path_;
    bool had_path_ = false;
};

// Waits until the predicate holds, checking often, for at most `limit`.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace corvanta::testing
