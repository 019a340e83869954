#include "processors/image/vector_code_guard.hpp"

#include <mutex>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#if defined(__linux__)

namespace corvanta {
namespace {

// liborc's program handle passes through here untouched; its compile result is
// an enumeration, passed as int.
using CompileFn = int (*)(void*);
using FreeFn = void (*)(void*);

// liborc's result for a program it could not compile; libvips then runs the
// operation's plain C loop instead.
constexpr int ORC_RESULT_UNKNOWN_COMPILE = 0x100;

std::mutex code_memory_mutex;

struct RealEntryPoints {
    CompileFn compile = nullptr;
    FreeFn release = nullptr;
};

// liborc's own definitions: the next ones after this program's in the lookup order.
const RealEntryPoints& real_entry_points() {
    static const RealEntryPoints points = [] {
        RealEntryPoints p;
        p.compile = reinterpret_cast<CompileFn>(dlsym(RTLD_NEXT, "orc_program_compile"));
        p.release = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "orc_program_free"));
        return p;
    }();
    return points;
}

int guarded_compile(void* program) {
    const RealEntryPoints& points = real_entry_points();
    if (points.compile == nullptr) return ORC_RESULT_UNKNOWN_COMPILE;
    std::lock_guard lock(code_memory_mutex);
    return points.compile(program);
}

void guarded_free(void* program) {
    const RealEntryPoints& points = real_entry_points();
    if (points.release == nullptr) return;
    std::lock_guard lock(code_memory_mutex);
    points.release(program);
}

}  // namespace

}  // namespace corvanta

extern "C" int orc_program_compile(void* program);

namespace corvanta {

bool install_vector_code_guard() {
    const RealEntryPoints& points = real_entry_points();
    // The guard holds only when the library's calls reach the definitions below,
    // which needs this program to export them.
    void* const seen = dlsym(RTLD_DEFAULT, "orc_program_compile");
    return points.compile != nullptr && points.release != nullptr &&
           seen == reinterpret_cast<void*>(&::orc_program_compile);
}

}  // namespace corvanta

// These take the place of liborc's own for libvips, which reaches them through
// the dynamic symbol table; each runs liborc's definition under the one lock.
extern "C" __attribute__((visibility("default"))) int orc_program_compile(void* program) {
    return corvanta::guarded_compile(program);
}

extern "C" __attribute__((visibility("default"))) void orc_program_free(void* program) {
    corvanta::guarded_free(program);
}

#else

namespace corvanta {
bool install_vector_code_guard() { return false; }
}  // namespace corvanta

#endif
