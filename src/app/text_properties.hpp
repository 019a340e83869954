// The widget properties kept for translated widgets: the English source text
// a widget was created with, and its whole translated text before shortening.
#pragma once

namespace corvanta {

inline constexpr const char* SOURCE_TEXT_PROPERTY = "_corvanta_source_text";
inline constexpr const char* FULL_TEXT_PROPERTY = "_corvanta_full_text";

}  // namespace corvanta
