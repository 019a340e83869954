#include "app/windows_support.hpp"

namespace corvanta {

void request_dpi_awareness() {}

void add_dll_search_directory(const std::filesystem::path& /*folder*/) {}

}  // namespace corvanta
