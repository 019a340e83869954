// The loader of the executable's delay-loaded libraries (the image library and
// its C++ interface, the HTTP client, the neural-network runtime). They are
// not among the libraries the system loads before main: each function the
// program takes from them is a stub that jumps through a slot. Until the
// libraries are loaded a slot leads here; the first call from any thread
// loads them all, fills every slot and copies the vtables and type
// information the program refers to, and calls that arrive meanwhile wait
// for it. The program makes that first call on a thread of its own once its
// window is up. A library or a symbol that cannot be found ends the program
// with a message, as the system's loader would have at start.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "delay_load/table.hpp"

extern "C" void* corvanta_delayed_slots[];

namespace corvanta::delay_load {
namespace {

[[noreturn]] void fail(const char* what, const char* name) {
    const char* reason = dlerror();
    std::fprintf(stderr, "Corvanta could not load %s %s: %s\n", what, name, reason ? reason : "not found");
    std::fflush(stderr);
    std::_Exit(127);
}

// A copied vtable may be in use on another thread (its entries lead here
// until now): each entry is replaced whole.
void copy_words(unsigned char* to, const void* from, std::size_t size) {
    auto* words = reinterpret_cast<void**>(to);
    const auto* source = static_cast<void* const*>(from);
    for (std::size_t k = 0; k < size / sizeof(void*); ++k) __atomic_store_n(&words[k], source[k], __ATOMIC_RELEASE);
    const std::size_t done = size / sizeof(void*) * sizeof(void*);
    std::memcpy(to + done, static_cast<const unsigned char*>(from) + done, size - done);
}

void load_all() {
    std::vector<void*> handles(LIBRARY_COUNT);
    for (std::size_t i = 0; i < LIBRARY_COUNT; ++i) {
        handles[i] = dlopen(LIBRARIES[i], RTLD_NOW | RTLD_LOCAL);
        // The search by name uses the program's own library path only when the
        // program itself calls: a sanitizer's interception of the call hides
        // that path, so the folder the build linked from comes next.
        if (!handles[i]) {
            const std::string beside = std::string(LIBRARY_DIRS[i]) + "/" + LIBRARIES[i];
            handles[i] = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!handles[i]) fail("the library", LIBRARIES[i]);
    }
    // Every address first, and the copied objects filled, before any slot
    // is: a thread that finds a filled slot goes straight to the library.
    std::vector<void*> addresses(SYMBOL_COUNT);
    for (std::size_t i = 0; i < SYMBOL_COUNT; ++i) {
        const Symbol& symbol = SYMBOLS[i];
        addresses[i] = dlsym(handles[symbol.library], symbol.name);
        if (!addresses[i]) fail("the symbol", symbol.name);
        if (symbol.data) copy_words(symbol.data, addresses[i], symbol.size);
    }
    std::size_t slot = 0;
    for (std::size_t i = 0; i < SYMBOL_COUNT; ++i) {
        if (!SYMBOLS[i].data) __atomic_store_n(&corvanta_delayed_slots[slot++], addresses[i], __ATOMIC_RELEASE);
    }
}

}  // namespace
}  // namespace corvanta::delay_load

// Called by the stubs with the caller's arguments saved; returns once every
// slot is filled.
extern "C" __attribute__((visibility("hidden"))) void corvanta_load_delayed_libraries() noexcept {
    static std::once_flag once;
    std::call_once(once, corvanta::delay_load::load_all);
}
