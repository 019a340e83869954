// Real files from other projects' test folders (tests/fixtures/realworld, with
// their origins in ORIGINS.tsv there).
#pragma once

#include <filesystem>
#include <string>

namespace corvanta::testing {

inline std::filesystem::path realworld_file(const std::string& name) {
    return std::filesystem::path(CORVANTA_TEST_SOURCE_DIR) / "fixtures" / "realworld" / name;
}

}  // namespace corvanta::testing
