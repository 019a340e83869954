// The image engine's start as the program makes it: the library's home folder
// written into the environment without asking the library, and one start that
// concurrent callers wait for.
#include <gtest/gtest.h>
#include <sched.h>
#include <vips/vips.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_folders.hpp"
#include "platform/cpus.hpp"
#include "processors/image/image_primitives.hpp"

namespace corvanta {
namespace {

class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value;
    }
    ~SavedVariable() {
        if (value_) setenv(name_, value_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

TEST(ImageEngineStart, TheHomeFolderWrittenBeforeTheStartIsTheOneTheLibraryGuessesForTheProgram) {
    const SavedVariable home(IMAGE_ENGINE_HOME_VARIABLE);
    unsetenv(IMAGE_ENGINE_HOME_VARIABLE);
    prepare_image_engine_environment("corvanta");
    ASSERT_NE(std::getenv(IMAGE_ENGINE_HOME_VARIABLE), nullptr);
    // The library's own guess for the program beside the tests, asked under a
    // variable of its own so that nothing written before answers for it.
    const char* probe = "CORVANTA_TEST_ENGINE_HOME_GUESS";
    const SavedVariable guess_variable(probe);
    unsetenv(probe);
    const std::string program = (executable_dir() / "corvanta").string();
    EXPECT_STREQ(vips_guess_prefix(program.c_str(), probe), std::getenv(IMAGE_ENGINE_HOME_VARIABLE));
}

TEST(ImageEngineStart, AHomeFolderTheUserSetIsKept) {
    const SavedVariable home(IMAGE_ENGINE_HOME_VARIABLE);
    setenv(IMAGE_ENGINE_HOME_VARIABLE, "/opt/own-image-library", 1);
    prepare_image_engine_environment("corvanta");
    EXPECT_STREQ(std::getenv(IMAGE_ENGINE_HOME_VARIABLE), "/opt/own-image-library");
}

TEST(ImageEngineStart, CallersAtOnceAllFindTheEngineStarted) {
    std::vector<int> started(8, 0);
    std::vector<std::thread> threads;
    for (int& result : started) threads.emplace_back([&result] { result = start_image_engine(nullptr) ? 1 : 0; });
    for (std::thread& thread : threads) thread.join();
    for (int result : started) EXPECT_EQ(result, 1);
    EXPECT_NE(vips_version_string(), nullptr);
}

// The library's thread count follows the CPUs the process may run on (here the
// calling thread's affinity mask), not the machine's core count.
TEST(ImageEngineStart, LibraryThreadsFollowTheAffinityMask) {
    ASSERT_TRUE(start_image_engine(nullptr));
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
    }
    const int before = vips_concurrency_get();
    for (std::size_t count = 1; count <= std::min<std::size_t>(allowed.size(), 2); ++count) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &mask);
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        EXPECT_EQ(usable_cpu_count(), count);
        set_image_worker_count(1);
        EXPECT_EQ(vips_concurrency_get(), static_cast<int>(count));
        set_image_worker_count(4);
        EXPECT_EQ(vips_concurrency_get(), 1);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    vips_concurrency_set(before);
}

}  // namespace
}  // namespace corvanta
