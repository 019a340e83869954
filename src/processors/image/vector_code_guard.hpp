// Makes the image library's run-time compiled vector code safe to build and
// release on several threads at once. liborc 0.4.33 keeps the executable
// memory of compiled programs in one list of chunks shared by the process; it
// looks for a free chunk under its lock but splits and marks it outside it, and
// frees and merges chunks with no lock at all. libvips compiles such programs
// for each image (the Lanczos reducers of 8-bit images among them) and releases
// them on whatever thread drops the image's last reference, so workers handling
// many small images at once corrupt that list (SIGSEGV or SIGABRT inside
// orc_code_free). This module takes the two entry points libvips calls to build
// and release a program and runs both under one lock of its own.
// Call install_vector_code_guard once before the first image; any thread.
#pragma once

namespace corvanta {

// Looks up liborc's own entry points; true when libvips' calls reach the guard.
// False (another platform, or a build that does not export the guard): the
// caller turns the library's vector code off instead.
bool install_vector_code_guard();

}  // namespace corvanta
