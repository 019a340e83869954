#include "processors/image/source_check.hpp"

#include <cstdint>
#include <fstream>
#include <string>

#include "processors/image/image_primitives.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

constexpr const char* CUT_SHORT = "Cannot read image: the file ends before its image data does (truncated)";

std::uint32_t big_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Walks the chunks (length, type, data, CRC) from the signature to IEND.
bool png_is_whole(std::ifstream& in, std::uintmax_t size) {
    std::uintmax_t at = 8;
    while (at + 12 <= size) {
        unsigned char head[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head), 8)) return false;
        const std::uintmax_t length = big_endian(head, 4);
        if (std::string(reinterpret_cast<const char*>(head + 4), 4) == "IEND") return true;
        at += 12 + length;
    }
    return false;
}

// Walks the marker segments up to the first scan, then looks for the
// end-of-image marker after it (data may follow it, e.g. further pictures).
bool jpeg_is_whole(std::ifstream& in, std::uintmax_t size) {
    std::uintmax_t at = 2;
    while (true) {
        unsigned char marker[4];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(marker), 2)) return false;
        if (marker[0] != 0xFF) return true;  // not the layout walked here: left to the decoder
        if (marker[1] == 0xFF) {             // fill byte
            at += 1;
            continue;
        }
        if (marker[1] == 0xD9) return true;  // an image without scan: the decoder says what is wrong
        if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {
            at += 2;
            continue;
        }
        if (!in.read(reinterpret_cast<char*>(marker + 2), 2)) return false;
        const std::uintmax_t length = big_endian(marker + 2, 2);
        at += 2 + length;
        if (at > size) return false;
        if (marker[1] == 0xDA) break;
    }
    // The entropy-coded data stuffs every 0xFF byte it holds, so an end marker
    // in it is a marker.
    in.seekg(static_cast<std::streamoff>(at));
    std::string chunk(1 << 16, '\0');
    char previous = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            if (previous == static_cast<char>(0xFF) && chunk[i] == static_cast<char>(0xD9)) return true;
            previous = chunk[i];
        }
    }
    return false;
}

}  // namespace

void require_whole_source(const std::filesystem::path& path, const std::string& loader) {
    const std::string name = to_lower(loader);
    const bool png = name.find("png") != std::string::npos;
    const bool jpeg = name.find("jpeg") != std::string::npos;
    if (!png && !jpeg) return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return;
    if (png ? !png_is_whole(in, size) : !jpeg_is_whole(in, size)) throw ImageError(CUT_SHORT);
}

}  // namespace corvanta
