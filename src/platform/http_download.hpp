// Downloads one URL to a file over HTTP(S) with libcurl: TLS trust as the
// program's certificate setup says, redirects followed, connect and read
// time-outs, cancellation and a progress callback. The bytes go to a partial
// file that is renamed over the target only when the whole body arrived, so a
// failed or cancelled download never leaves a truncated file under the target's
// name and never touches an older target. Any thread may call it, several at once
// (each call has its own transfer). Failures throw DownloadError, a cancel throws
// DownloadCancelled ("Download cancelled").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "events.hpp"

namespace corvanta {

inline constexpr const char* MSG_DOWNLOAD_CANCELLED = "Download cancelled";

class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DownloadCancelled : public DownloadError {
public:
    DownloadCancelled() : DownloadError(MSG_DOWNLOAD_CANCELLED) {}
};

// Bytes written so far and the announced total (0 while the size is unknown).
using DownloadProgress = std::function<void(std::int64_t downloaded, std::int64_t total)>;

struct DownloadOptions {
    // Limit for setting up the connection (TCP and TLS).
    std::chrono::milliseconds connect_timeout{5000};
    // One read waits this long for data. Waiting for the response counts as one
    // read; once the body has started, `max_timeouts_in_row` silent reads in a
    // row fail the download.
    std::chrono::milliseconds read_timeout{5000};
    int max_timeouts_in_row = 12;
    // A response that brings fewer than `stall_bytes` of its body within
    // `stall_time` (a server that trickles a byte a second, or header lines
    // without end) fails as timed out as well.
    std::chrono::milliseconds stall_time{30000};
    std::int64_t stall_bytes = 1024;
    // Largest piece read at once; progress is reported after every piece.
    std::size_t chunk_size = 65536;
    // Checked before every read; once set the download stops with DownloadCancelled.
    CancelEventPtr cancel;
    DownloadProgress progress;
    // Where the bytes go while the download runs; empty means the target's name
    // with ".part" appended.
    std::filesystem::path partial_path;
    // The SHA-256 the body must have (hex); when set, a body with another digest
    // fails the download and never takes the target's name.
    std::string expected_sha256;
    // The size the body must have, when known beforehand (a listing states it):
    // an answer that announces another size, or sends more, stops at once.
    std::int64_t expected_size = 0;
    // The most a body of unknown size may bring before the download stops.
    std::int64_t max_size = std::int64_t{16} << 30;
};

struct DownloadResult {
    std::filesystem::path path;  // the target
    std::int64_t size = 0;       // bytes written
    std::int64_t total = 0;      // the announced Content-Length, 0 when there was none
};

// GET `url` into `target` (its folder must exist). On success the partial file
// has been renamed over the target; on any failure the partial file is deleted
// and the target is left as it was. Messages: the transfer library's error text
// (refused connection, "The requested URL returned error: 404", certificate
// problems), "Download timed out: ...", for a body shorter than its
// Content-Length, "Download incomplete: ...", and for a body with another digest
// than `expected_sha256`, "Download corrupted: ...". A body larger than its
// bound (see expected_size, max_size) gives "Download refused: ..."; one that
// would not fit on the disk gives "Not enough free space ...", before it is
// written. Redirects from https lead to https only.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& target,
                                const DownloadOptions& options = {});

}  // namespace corvanta
