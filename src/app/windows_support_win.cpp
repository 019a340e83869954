#include "app/windows_support.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace corvanta {

namespace {

FARPROC find_function(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr) return nullptr;
    return GetProcAddress(module, name);
}

}  // namespace

void request_dpi_awareness() {
    run_dpi_awareness_chain({
        [] {
            using Fn = BOOL(WINAPI*)(HANDLE);
            auto fn = reinterpret_cast<Fn>(find_function(L"user32.dll", "SetProcessDpiAwarenessContext"));
            if (fn == nullptr) return false;
            fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per-monitor aware, version 2
            return true;
        },
        [] {
            using Fn = HRESULT(WINAPI*)(int);
            auto fn = reinterpret_cast<Fn>(find_function(L"shcore.dll", "SetProcessDpiAwareness"));
            if (fn == nullptr) return false;
            fn(2);  // per-monitor aware
            return true;
        },
        [] {
            using Fn = BOOL(WINAPI*)();
            auto fn = reinterpret_cast<Fn>(find_function(L"user32.dll", "SetProcessDPIAware"));
            if (fn == nullptr) return false;
            fn();
            return true;
        },
    });
}

void add_dll_search_directory(const std::filesystem::path& folder) {
    AddDllDirectory(folder.wstring().c_str());
}

}  // namespace corvanta
