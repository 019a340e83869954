#include "platform/http_download.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "number_text.hpp"
#include "platform/tls_trust.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void _global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Stop { none, cancelled, timed_out, write_failed, callback_failed, bad_status, too_large };

struct Transfer {
    const DownloadOptions* options = nullptr;
    CURL* curl = nullptr;
    fs::path partial;
    std::FILE* file = nullptr;
    std::int64_t downloaded = 0;
    std::int64_t total = 0;
    // Set when the headers of a successful response are complete: from then on
    // silence counts against the row of read time-outs.
    bool body_started = false;
    long header_status = 0;
    Clock::time_point last_activity = Clock::now();
    // The start of the current stall window and the body bytes at that point.
    Clock::time_point stall_since{};
    std::int64_t stall_from = 0;
    bool stalled = false;
    Stop stop = Stop::none;
    std::string write_error;
    std::string refusal;  // why a body was too large
    std::exception_ptr callback_error;
    // Digest of the body so far, when the caller expects one.
    EVP_MD_CTX* digest = nullptr;
};

struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

std::string _hex_digest(EVP_MD_CTX* context) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, bytes, &length) != 1) return "";
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

bool _cancel_requested(const Transfer& t) { return t.options->cancel && t.options->cancel->is_set(); }

std::FILE* _open_for_writing(const fs::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// Flushes the file to disk and closes it; false (with errno) when that failed.
bool _flush_and_close(std::FILE*& file) {
    if (file == nullptr) return true;
    bool ok = std::fflush(file) == 0;
#ifdef _WIN32
    ok = ok && ::_commit(::_fileno(file)) == 0;
#else
    ok = ok && ::fsync(::fileno(file)) == 0;
#endif
    const int saved = errno;
    ok = (std::fclose(file) == 0) && ok;
    file = nullptr;
    if (!ok && errno == 0) errno = saved;
    return ok;
}

void _read_total(Transfer& t) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        t.total = static_cast<std::int64_t>(length);
    } else {
        t.total = 0;
    }
}

long _status(const Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Errors (4xx, 5xx) already fail in the transfer library; this catches the rest,
// such as a redirect status without a place to go.
bool _status_ok(const Transfer& t) {
    const long status = _status(t);
    return status >= 200 && status < 300;
}

std::string _status_message(const Transfer& t) {
    return "The requested URL returned status " + std::to_string(_status(t));
}

// Creates (or empties) the partial file once the response is known to be good.
bool _open_partial(Transfer& t) {
    if (t.file != nullptr) return true;
    t.file = _open_for_writing(t.partial);
    if (t.file == nullptr) {
        t.write_error = "Could not write " + t.partial.string() + ": " + std::strerror(errno);
        return false;
    }
    _read_total(t);
    return true;
}

// The most bytes the body may bring: its stated size, else its announced one,
// else the cap for bodies of unknown size.
std::int64_t _body_bound(const Transfer& t) {
    if (t.options->expected_size > 0) return t.options->expected_size;
    if (t.total > 0) return t.total;
    return t.options->max_size;
}

// Before the first byte: an announced size other than the stated one, or one
// the disk cannot hold, refuses the body.
bool _body_acceptable(Transfer& t) {
    const std::int64_t stated = t.options->expected_size;
    if (stated > 0 && t.total > 0 && t.total != stated) {
        t.refusal = "Download refused: the server announced " + std::to_string(t.total) + " bytes where " +
                    std::to_string(stated) + " were expected";
        return false;
    }
    const std::int64_t needed = stated > 0 ? stated : t.total;
    std::error_code ec;
    const fs::space_info space = fs::space(t.partial.parent_path().empty() ? fs::path(".") : t.partial.parent_path(), ec);
    if (!ec && needed > 0 && static_cast<std::uintmax_t>(needed) > space.available) {
        t.refusal = "Not enough free space for the download: " + format_bytes(needed) + " needed, " +
                    format_bytes(static_cast<long long>(space.available)) + " free";
        return false;
    }
    return true;
}

size_t _handle_header(Transfer& t, char* data, size_t size, size_t count) {
    const std::string_view line(data, size * count);
    t.last_activity = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
        const auto blank = line.find(' ');
        t.header_status =
            blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        // End of one response's headers; redirects and interim answers are followed by another.
        if (t.header_status >= 200 && t.header_status < 300) t.body_started = true;
    }
    return size * count;
}

size_t _handle_body(Transfer& t, char* data, size_t size, size_t count) {
    const size_t bytes = size * count;
    if (_cancel_requested(t)) {
        t.stop = Stop::cancelled;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.file == nullptr && !_status_ok(t)) {
        t.stop = Stop::bad_status;
        return CURL_WRITEFUNC_ERROR;
    }
    const bool first = t.file == nullptr;
    if (!_open_partial(t)) {
        t.stop = Stop::write_failed;
        return CURL_WRITEFUNC_ERROR;
    }
    if (first && !_body_acceptable(t)) {
        t.stop = Stop::too_large;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.downloaded + static_cast<std::int64_t>(bytes) > _body_bound(t)) {
        t.refusal = "Download refused: the server sent more than the " + std::to_string(_body_bound(t)) +
                    " bytes expected";
        t.stop = Stop::too_large;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.digest != nullptr && bytes > 0) EVP_DigestUpdate(t.digest, data, bytes);
    if (bytes > 0 && std::fwrite(data, 1, bytes, t.file) != bytes) {
        t.write_error = "Could not write " + t.partial.string() + ": " + std::strerror(errno);
        t.stop = Stop::write_failed;
        return CURL_WRITEFUNC_ERROR;
    }
    t.body_started = true;
    t.last_activity = Clock::now();
    t.downloaded += static_cast<std::int64_t>(bytes);
    if (t.options->progress) {
        try {
            t.options->progress(t.downloaded, t.total);
        } catch (...) {
            t.callback_error = std::current_exception();
            t.stop = Stop::callback_failed;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return bytes;
}

// The transfer library's callbacks: nothing may be thrown through them, so an
// exception stops the transfer (the callback answers refusal) and is raised
// again once it has ended.
template <size_t (*handle)(Transfer&, char*, size_t, size_t), size_t refusal>
size_t _guarded(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        return handle(t, data, size, count);
    } catch (...) {
        t.callback_error = std::current_exception();
        t.stop = Stop::callback_failed;
        return refusal;
    }
}

constexpr auto _on_header = _guarded<_handle_header, 0>;
constexpr auto _on_write = _guarded<_handle_body, CURL_WRITEFUNC_ERROR>;

// Called by the transfer library often while data flows and about once a second
// while it waits: the place for the cancel test and the read time-outs.
int _on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (_cancel_requested(t)) {
        t.stop = Stop::cancelled;
        return 1;
    }
    const auto reads = t.body_started ? std::max(1, t.options->max_timeouts_in_row) : 1;
    const Clock::time_point now = Clock::now();
    if (now - t.last_activity >= t.options->read_timeout * reads) {
        t.stop = Stop::timed_out;
        return 1;
    }
    // The window runs from the request on: a server that trickles header
    // lines and never starts the body stalls as much as one that trickles it.
    if (t.stall_since == Clock::time_point{}) {
        t.stall_since = now;
        t.stall_from = t.downloaded;
    } else if (now - t.stall_since >= t.options->stall_time) {
        if (t.downloaded - t.stall_from < t.options->stall_bytes) {
            t.stalled = true;
            t.stop = Stop::timed_out;
            return 1;
        }
        t.stall_since = now;
        t.stall_from = t.downloaded;
    }
    return 0;
}

// The connection is up: the wait for the response starts now.
int _on_connected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

std::string _timeout_message(const DownloadOptions& options, bool body_started) {
    const auto reads = body_started ? std::max(1, options.max_timeouts_in_row) : 1;
    const double seconds = std::chrono::duration<double>(options.read_timeout * reads).count();
    return "Download timed out: no data received for " + format_number(seconds) + " seconds";
}

struct CurlHandle {
    CURL* handle = curl_easy_init();
    ~CurlHandle() {
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

}  // namespace

DownloadResult download_to_file(const std::string& url, const fs::path& target,
                                const DownloadOptions& options) {
    _global_init();
    Transfer t;
    t.options = &options;
    t.partial = options.partial_path.empty() ? fs::path(target.native() + fs::path(".part").native())
                                             : options.partial_path;

    auto discard_partial = [&t] {
        if (t.file != nullptr) {
            std::fclose(t.file);
            t.file = nullptr;
        }
        std::error_code ignored;
        fs::remove(t.partial, ignored);
    };

    DigestContext digest;
    if (!options.expected_sha256.empty()) {
        if (digest.context == nullptr || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1)
            throw DownloadError("Could not start a download");
        t.digest = digest.context;
    }

    CurlHandle curl;
    if (curl.handle == nullptr) throw DownloadError("Could not start a download");
    t.curl = curl.handle;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(t.curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download asked for over https never continues in the clear.
    const bool secure = to_lower(url.substr(0, 8)) == "https://";
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, static_cast<long>(options.chunk_size));
    create_ssl_context(t.curl);

    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, _on_header);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, _on_write);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, _on_progress);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_PREREQFUNCTION, _on_connected);
    curl_easy_setopt(t.curl, CURLOPT_PREREQDATA, &t);

    t.last_activity = Clock::now();
    const CURLcode code = curl_easy_perform(t.curl);

    switch (t.stop) {
        case Stop::cancelled:
            discard_partial();
            throw DownloadCancelled();
        case Stop::timed_out:
            discard_partial();
            if (t.stalled) {
                throw DownloadError("Download timed out: fewer than " + std::to_string(options.stall_bytes) +
                                    " bytes received in " +
                                    format_number(std::chrono::duration<double>(options.stall_time).count()) +
                                    " seconds");
            }
            throw DownloadError(_timeout_message(options, t.body_started));
        case Stop::write_failed:
            discard_partial();
            throw DownloadError(t.write_error);
        case Stop::callback_failed:
            discard_partial();
            std::rethrow_exception(t.callback_error);
        case Stop::bad_status:
            discard_partial();
            throw DownloadError(_status_message(t));
        case Stop::too_large:
            discard_partial();
            throw DownloadError(t.refusal);
        case Stop::none:
            break;
    }
    if (code != CURLE_OK) {
        discard_partial();
        throw DownloadError(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
    }
    if (!_status_ok(t)) {
        discard_partial();
        throw DownloadError(_status_message(t));
    }
    // A connection that closed before the headers ended sent no file at all.
    if (!t.body_started) {
        discard_partial();
        throw DownloadError("Download incomplete: the connection closed before the response began");
    }
    // A good response with an empty body still yields an (empty) file.
    if (!_open_partial(t)) {
        discard_partial();
        throw DownloadError(t.write_error);
    }
    if (options.expected_size > 0 && t.downloaded != options.expected_size) {
        discard_partial();
        throw DownloadError("Download incomplete: received " + std::to_string(t.downloaded) + " of " +
                            std::to_string(options.expected_size) + " bytes");
    }
    if (t.total > 0 && t.downloaded != t.total) {
        discard_partial();
        throw DownloadError("Download incomplete: received " + std::to_string(t.downloaded) + " of " +
                            std::to_string(t.total) + " bytes");
    }
    if (t.digest != nullptr) {
        const std::string actual = _hex_digest(t.digest);
        if (actual != to_lower(options.expected_sha256)) {
            discard_partial();
            throw DownloadError("Download corrupted: its SHA-256 is " + actual + " instead of " +
                                options.expected_sha256);
        }
    }
    if (!_flush_and_close(t.file)) {
        const std::string reason = std::strerror(errno);
        discard_partial();
        throw DownloadError("Could not write " + t.partial.string() + ": " + reason);
    }
    std::error_code ec;
    fs::rename(t.partial, target, ec);
    if (ec) {
        discard_partial();
        throw DownloadError("Could not move the download to " + target.string() + ": " + ec.message());
    }
    return DownloadResult{target, t.downloaded, t.total};
}

}  // namespace corvanta
