// Entry of every test program: starts libvips once, gives the program a home
// folder of its own (the controller writes and deletes the autostart entry
// below it at every start, which must never touch the user's), then runs the
// tests.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (VIPS_INIT(argv[0]) != 0) return 2;
    std::string home_template = (std::filesystem::temp_directory_path() / "corvanta_home_XXXXXX").string();
    if (!::mkdtemp(home_template.data())) return 2;
    const std::filesystem::path home = home_template;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("APPDATA", (home / "AppData" / "Roaming").c_str(), 1);
    const int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    vips_shutdown();
    return rc;
}
