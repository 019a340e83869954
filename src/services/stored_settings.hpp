// Settings that come from a stored file (the preset collection, an imported
// exchange file, the presets automation rules name) checked against the
// tables of their choices, so that no value the form would never offer reaches
// a run. Pure functions over constant tables; any thread; never throw.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"

namespace corvanta {

// An image target format the pipeline writes ("original", a choice of the
// save-format table or "jpeg"), compared in lower case.
bool is_image_format_choice(std::string_view format);
// A video target format of the video page's choices, compared in lower case.
bool is_video_format_choice(std::string_view format);

// Every choice field whose value is none of its table's choices is given the
// record's default. Returns the names of the fields that were reset, in field order.
std::vector<std::string> check_stored_settings(BatchSettings& settings);

}  // namespace corvanta
