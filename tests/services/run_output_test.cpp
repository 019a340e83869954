// The output folder of a run as it meets what others left in the base folder.
#include "services/run_output.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// The name a new export folder takes `seconds_ahead` from now.
std::string export_name_in(long seconds_ahead) {
    const std::time_t at = std::time(nullptr) + seconds_ahead;
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return std::string("corvanta_export_") + text;
}

TEST(RunOutput, ANewExportFolderIsMadeNewAndNeverReusesWhatStandsUnderItsName) {
    testing::TempDir dir;
    const fs::path base = dir / "shared";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(base);
    fs::create_directories(elsewhere);
    const std::string first = dir.write("shared/a.png", "x").string();
    // Another user plants links, and a folder, under the names of the coming seconds.
    std::vector<fs::path> planted_names;
    for (long ahead = -1; ahead <= 3; ++ahead) {
        const fs::path planted = base / export_name_in(ahead);
        planted_names.push_back(planted);
        if (ahead % 2 == 0) {
            fs::create_directory(planted);
        } else {
            fs::create_directory_symlink(elsewhere, planted);
        }
    }
    for (const bool subfolder : {false, true}) {
        SCOPED_TRACE(subfolder);
        BatchSettings s;
        s.output_mode = "new_folder";
        s.create_preset_subfolder = subfolder;
        fs::path created;
        const fs::path made(resolve_output_dir_for_files({first}, s, "Web", &created));
        const fs::path fresh = subfolder ? made.parent_path() : made;
        EXPECT_EQ(created, fresh);
        EXPECT_EQ(fresh.parent_path(), base);
        EXPECT_TRUE(fresh.filename().string().starts_with("corvanta_export_")) << fresh;
        EXPECT_FALSE(fs::is_symlink(fresh)) << fresh;
        EXPECT_TRUE(fs::is_empty(fresh / (subfolder ? "Web" : "")));
        EXPECT_TRUE(fs::is_empty(elsewhere));
        for (const fs::path& planted : planted_names) EXPECT_NE(fresh, planted);
        fs::remove_all(fresh);
    }
}

}  // namespace
}  // namespace corvanta
