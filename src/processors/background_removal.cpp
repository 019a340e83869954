#include "processors/background_removal.hpp"

#include <stdexcept>

namespace corvanta {

vips::VImage remove_background(const vips::VImage&, const BatchSettings&) {
    throw std::runtime_error("Background removal is not available");
}

}  // namespace corvanta
