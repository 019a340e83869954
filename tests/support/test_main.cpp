// Entry of every test program: starts libvips once, then runs the tests.
#include <gtest/gtest.h>
#include <vips/vips.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (VIPS_INIT(argv[0]) != 0) return 2;
    const int rc = RUN_ALL_TESTS();
    vips_shutdown();
    return rc;
}
