// What the executable takes from its delay-loaded libraries, as written by
// cmake/delay_load_stubs.sh: the libraries by run-time name, and every symbol
// with the library it comes from. Only the loader reads it.
#pragma once

#include <cstddef>

namespace corvanta::delay_load {

struct Symbol {
    std::size_t library;  // index into LIBRARIES
    const char* name;
    // A function has no data: its stub's slot is filled. A vtable or type
    // information object is copied into `data` (`size` bytes), the copy the
    // program refers to under the object's name.
    unsigned char* data;
    std::size_t size;
};

extern const char* const LIBRARIES[];
extern const std::size_t LIBRARY_COUNT;
// The folder each library was linked from, tried when the system's search by
// name finds nothing there.
extern const char* const LIBRARY_DIRS[];
extern const Symbol SYMBOLS[];
extern const std::size_t SYMBOL_COUNT;

}  // namespace corvanta::delay_load
