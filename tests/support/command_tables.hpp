// Settings for command-line table tests: a fixed custom FFmpeg path, so every
// built command starts with EXE and nothing is looked up on the machine.
#pragma once

#include "models.hpp"

namespace corvanta::testing {

inline constexpr const char* EXE = "/opt/ff/ffmpeg";

inline BatchSettings table_settings() {
    BatchSettings s;
    s.ffmpeg_mode = "custom";
    s.ffmpeg_path = EXE;
    return s;
}

}  // namespace corvanta::testing
