// Corvanta's entry point: guards the standard streams, starts the application
// and tells the user when the GUI toolkit is missing.
#include <cstdio>
#include <exception>

#include "app/entry.hpp"
#include "processors/image/image_processor.hpp"
#include "tk/interp.hpp"
#include "utils.hpp"

int main(int, char** argv) {
    corvanta::guard_standard_streams();
    if (!corvanta::start_image_engine(argv[0])) {
        std::fprintf(stderr, "Corvanta could not start its image engine.\n");
        return 1;
    }
    // The certificate variables go into the environment now, before any thread
    // exists: a later setenv would race every getenv and every child start.
    corvanta::configure_ssl_cert_env();
    try {
        corvanta::main();
    } catch (const corvanta::tk::ToolkitMissing&) {
        corvanta::write_missing_toolkit_hint(stderr);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Corvanta could not start: %s\n", error.what());
        return 1;
    }
    return 0;
}
