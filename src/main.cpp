// Corvanta's entry point: guards the standard streams, starts the application
// and tells the user when the GUI toolkit is missing.
#include <cstdio>
#include <exception>

#include "app/entry.hpp"
#include "tk/interp.hpp"

int main(int, char** argv) {
    corvanta::guard_standard_streams();
    try {
        return corvanta::main(argv[0]);
    } catch (const corvanta::tk::ToolkitMissing&) {
        corvanta::write_missing_toolkit_hint(stderr);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Corvanta could not start: %s\n", error.what());
        return 1;
    }
}
