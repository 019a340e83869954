// Small Windows-only calls of the start-up: per-monitor DPI awareness and the
// DLL search path. On other platforms they do nothing. Call on the UI thread
// before the toolkit starts. Never throws; unavailable calls are skipped.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace corvanta {

// One way of asking for DPI awareness: false when it is not available at all
// (library or function missing); true when it ran, whatever it reported.
using DpiAwarenessCall = std::function<bool()>;

// Tries the calls in order and stops at the first that ran. Returns its index,
// or -1 when none was available.
int run_dpi_awareness_chain(const std::vector<DpiAwarenessCall>& calls);

// user32 SetProcessDpiAwarenessContext(-4), else shcore SetProcessDpiAwareness(2),
// else user32 SetProcessDPIAware.
void request_dpi_awareness();

// Adds a folder to the process's DLL search path (failures ignored).
void add_dll_search_directory(const std::filesystem::path& folder);

}  // namespace corvanta
