#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Each lock opens the folder anew, as a second start of the program does, so
// two locks in one process meet as two processes would.
TEST(InstanceLock, ASecondLockOnTheFolderIsRefusedUntilTheFirstEnds) {
    testing::TempDir dir;
    std::optional<InstanceLock> first(std::in_place, dir.path());
    EXPECT_EQ(first->state(), InstanceLock::State::held);
    EXPECT_EQ(InstanceLock(dir.path()).state(), InstanceLock::State::taken);
    first.reset();
    EXPECT_EQ(InstanceLock(dir.path()).state(), InstanceLock::State::held);
}

// A read-only application folder (a locked-down install, a read-only mount)
// in which no lock file was ever made: a second start must still be refused,
// or both would process every watched file.
TEST(InstanceLock, AReadOnlyFolderWithoutTheLockFileStillAdmitsOneInstance) {
    testing::TempDir dir;
    InstanceLock::State first_state{}, second_state{}, after_state{};
    const bool ran = testing::run_with_read_only_folder(dir.path(), [&] {
        std::optional<InstanceLock> first(std::in_place, dir.path());
        first_state = first->state();
        second_state = InstanceLock(dir.path()).state();
        first.reset();
        after_state = InstanceLock(dir.path()).state();
    });
    if (!ran) GTEST_SKIP() << "the folder could not be made read-only";
    EXPECT_FALSE(fs::exists(dir / INSTANCE_LOCK_FILE));
    EXPECT_EQ(first_state, InstanceLock::State::held);
    EXPECT_EQ(second_state, InstanceLock::State::taken);
    EXPECT_EQ(after_state, InstanceLock::State::held);
}

}  // namespace
}  // namespace corvanta
