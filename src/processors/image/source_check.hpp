// A check that a JPEG or PNG source is whole, read from its structure before
// anything is decoded. The image library reports a source cut short most of
// the time, but not always: decoded on several of its threads, a truncated
// PNG or JPEG now and then comes out complete, its missing part black.
// Thread-safe (reads the file only).
#pragma once

#include <filesystem>
#include <string>

namespace corvanta {

// Throws ImageError ("Cannot read image: ...") when `path`, read by the
// library loader `loader`, ends before its image data does: a PNG whose chunks
// stop before IEND, a JPEG whose scan has no end-of-image marker. Other
// formats, and files that cannot be read, pass (the decoder reports them).
void require_whole_source(const std::filesystem::path& path, const std::string& loader);

}  // namespace corvanta
