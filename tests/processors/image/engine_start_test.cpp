// The image engine's start as the program makes it: the library's home folder
// written into the environment without asking the library, and one start that
// concurrent callers wait for.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_folders.hpp"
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

}  // namespace
}  // namespace corvanta
