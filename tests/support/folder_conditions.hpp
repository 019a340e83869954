// Real conditions of a folder that files cannot be written into, made for one
// test and undone when it goes: "no permission" (mode 0555; where the tests
// run as root, enter() makes the test thread's file access that of an
// ordinary user until leave()), "read-only" and "full" (a small file system
// mounted over the folder, read-only or filled up; only where the tests may
// mount), and "missing" (a folder under a plain file). The test thread only.
#pragma once

#include <filesystem>
#include <string>

namespace corvanta::testing {

class ScopedCondition {
public:
    ScopedCondition(const std::string& kind, const std::filesystem::path& place);
    ~ScopedCondition();
    ScopedCondition(const ScopedCondition&) = delete;
    ScopedCondition& operator=(const ScopedCondition&) = delete;

    // False where this machine cannot make the condition; why_not says why.
    bool ready() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    // The folder that has the condition.
    const std::filesystem::path& target() const { return target_; }
    // Around the code under test.
    void enter();
    void leave();

private:
    std::string kind_;
    std::filesystem::path place_, target_;
    std::string why_not_;
    bool mounted_ = false;
    bool user_ = false;
};

}  // namespace corvanta::testing
