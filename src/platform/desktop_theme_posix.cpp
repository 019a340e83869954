// Outside Windows there is no registry to read; the theme comes from the probes.
#include <optional>

namespace corvanta {

std::optional<unsigned long> read_apps_use_light_theme_value() { return std::nullopt; }

}  // namespace corvanta
