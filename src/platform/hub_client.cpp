/*
 * Fetches a snapshot of a model repository from the hub into a cache folder named
 * models--owner--name, with blobs/, snapshots/ and refs/ inside. hub_snapshot_download checks the
 * repository id and revision, downloads the revision's JSON listing through download_to_file, and
 * has parse_listing validate it into HubFile entries with path parts, blob name, size and digest.
 * Each file is downloaded into blobs/ and linked or copied into a staging folder, which is renamed
 * to snapshots/<commit> once every file is in place. On failure it removes the staging folder, the
 * blobs this call added, and, for a repository new to the cache, its empty folders.
 */
#include "platform/hub_client.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_download.hpp"
#include "data_files.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Used when HF_ENDPOINT is unset or blank.
constexpr std::string_view DEFAULT_HUB_ENDPOINT = "https://huggingface.co";
// A repository's file list is small; an answer beyond this is no listing.
constexpr std::int64_t MAX_LISTING_BYTES = std::int64_t{8} << 20;

// ASCII only, so the result does not depend on the locale.
bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Either letter case passes. An empty text fails, so an empty hash falls through to the next way
// of naming a blob.
bool is_hex(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// One name of a repository id or a branch: letters, digits, "-", "_", ".", not
// made of dots only.
bool is_safe_name(std::string_view text) {
    // Rejecting names made only of dots keeps "." and ".." out of folder and file names; "v1.0"
    // still passes.
    if (text.empty() || text.size() > 96) return false;
    bool only_dots = true;
    for (char c : text) {
        if (!is_alnum(c) && c != '-' && c != '_' && c != '.') return false;
        if (c != '.') only_dots = false;
    }
    return !only_dots;
}

// A file name from the hub's listing, as a path inside the snapshot: relative,
// "/"-separated, no empty, "." or ".." parts, no backslashes, colons or control
// characters. Anything else could place a file outside the snapshot.
std::optional<std::vector<std::string>> safe_relative_parts(std::string_view name) {
    if (name.empty() || name.size() > 1024) return std::nullopt;
    std::vector<std::string> parts;
    std::string current;
    // An empty part fails, so a leading slash, a trailing slash or "a//b" rejects the whole name.
    auto finish = [&]() -> bool {
        if (current.empty() || current == "." || current == "..") return false;
        parts.push_back(current);
        current.clear();
        return true;
    };
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/') {
            if (!finish()) return std::nullopt;
        } else if (c == '\\' || c == ':' || u < 0x20 || u == 0x7f) {
            return std::nullopt;
        } else {
            current += c;
        }
    }
    if (!finish()) return std::nullopt;
    return parts;
}

// Only RFC 3986 unreserved characters pass unchanged; "/" is encoded too. For that reason callers
// encode each path part on its own. For example, "a b" becomes "a%20b".
std::string percent_encode(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0x0f];
        }
    }
    return out;
}

// Reads the whole file as bytes. If nothing can be read, the result is an empty string, which
// parse_listing rejects.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// name is kept for messages, parts is the checked path, blob is the file name under blobs/, and
// size is set only when the listing gives one.
struct HubFile {
    std::string name;
    std::vector<std::string> parts;
    std::string blob;
    std::optional<std::int64_t> size;
    // The SHA-256 of the content, when the listing gives one.
    std::string sha256;
};

// revision is the commit that the hub resolved the requested revision to.
struct RepoListing {
    std::string revision;
    std::vector<HubFile> files;
};

RepoListing parse_listing(const std::string& text, std::string_view repo_id) {
    const std::string unexpected = "Unexpected answer from the model hub for " + std::string(repo_id);
    // Parsing with exceptions off turns malformed JSON into a value that fails is_object, so bad
    // text gets the same HubError as a wrong shape.
    nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
    if (!data.is_object() || !data.contains("sha") || !data["sha"].is_string() || !data.contains("siblings") ||
        !data["siblings"].is_array())
        throw HubError(unexpected);

    RepoListing listing;
    listing.revision = data["sha"].get<std::string>();
    // The revision becomes a folder name and a URL part, so it must be a safe name with no dots at
    // all.
    if (listing.revision.size() > 128 || !is_safe_name(listing.revision) ||
        listing.revision.find('.') != std::string::npos)
        throw HubError(unexpected + ": bad revision");

    // The file count is checked before any entry is read.
    if (data["siblings"].size() > MAX_SNAPSHOT_FILES)
        throw HubError(unexpected + ": more than " + std::to_string(MAX_SNAPSHOT_FILES) + " files");
    std::int64_t total = 0;
    // Counts from 1 and names the blob of an entry that has no hash.
    int index = 0;
    for (const auto& entry : data["siblings"]) {
        ++index;
        if (!entry.is_object() || !entry.contains("rfilename") || !entry["rfilename"].is_string())
            throw HubError(unexpected);
        HubFile file;
        file.name = entry["rfilename"].get<std::string>();
        auto parts = safe_relative_parts(file.name);
        if (!parts) throw HubError(unexpected + ": unsafe file name " + sanitize_utf8(file.name));
        file.parts = std::move(*parts);

        // Blobs are named by their content hash when the hub gives one.
        const nlohmann::json* lfs = entry.contains("lfs") && entry["lfs"].is_object() ? &entry["lfs"] : nullptr;
        // A blob is named, in order of preference, by the LFS sha256, then by blobId, then by
        // revision and index. Only a 64-digit hash becomes the expected SHA-256, lowercased.
        if (lfs && lfs->contains("sha256") && (*lfs)["sha256"].is_string() &&
            is_hex((*lfs)["sha256"].get<std::string>()) && (*lfs)["sha256"].get<std::string>().size() <= 128) {
            file.blob = (*lfs)["sha256"].get<std::string>();
            if (file.blob.size() == 64) file.sha256 = to_lower(file.blob);
        } else if (entry.contains("blobId") && entry["blobId"].is_string() &&
                   is_hex(entry["blobId"].get<std::string>()) && entry["blobId"].get<std::string>().size() <= 128) {
            file.blob = entry["blobId"].get<std::string>();
        } else {
            // For example, entry 3 of revision "abc" gets "abc-3", which is unique within one
            // revision.
            file.blob = listing.revision + "-" + std::to_string(index);
        }
        if (lfs && lfs->contains("size") && (*lfs)["size"].is_number_integer()) {
            file.size = (*lfs)["size"].get<std::int64_t>();
        } else if (entry.contains("size") && entry["size"].is_number_integer()) {
            file.size = entry["size"].get<std::int64_t>();
        }
        // Comparing the size with the room left, rather than adding it to total, cannot overflow.
        // If total is already 10 below the limit, an 11-byte file throws. Negative sizes are
        // rejected too.
        if (file.size && (*file.size < 0 || *file.size > MAX_SNAPSHOT_BYTES - total))
            throw HubError(unexpected + ": the files add up to more than " + std::to_string(MAX_SNAPSHOT_BYTES >> 30) +
                           " GB");
        total += file.size.value_or(0);
        listing.files.push_back(std::move(file));
    }
    return listing;
}

// Places the blob at `link` (`depth` folders below its snapshot folder, which is
// two levels below the repository folder): a relative symbolic link where the
// system allows one, a copy otherwise.
void place_file(const fs::path& blob, const fs::path& link, std::size_t depth) {
    fs::create_directories(link.parent_path());
    fs::path relative;
    // depth+2 steps of ".." climb out of the nested folders, the revision folder and its parent.
    // For parts ["a","b.bin"], with depth 1, the link in <rev>/a/ points to
    // "../../../blobs/<blob>". Staging and snapshots sit at the same depth, so this still holds
    // after the rename.
    for (std::size_t i = 0; i < depth + 2; ++i) relative /= "..";
    relative /= "blobs";
    relative /= blob.filename();
    std::error_code ec;
    fs::create_symlink(relative, link, ec);
    // When a link cannot be made, the blob is copied; a failed copy throws to the caller's
    // cleanup.
    if (ec) fs::copy_file(blob, link, fs::copy_options::overwrite_existing);
}

}  // namespace

std::string hub_endpoint() {
    const char* value = std::getenv("HF_ENDPOINT");
    std::string endpoint = value != nullptr ? trim(value) : std::string();
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint.empty() ? std::string(DEFAULT_HUB_ENDPOINT) : endpoint;
}

// For example, "org/model" becomes "models--org--model"; only slashes are rewritten.
std::string hub_repo_folder_name(std::string_view repo_id) {
    std::string name = "models--";
    for (char c : repo_id) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return name;
}

fs::path hub_snapshot_download(std::string_view repo_id, const fs::path& cache_dir, std::string_view revision,
                               const CancelEventPtr& cancel) {
    const auto slash = repo_id.find('/');
    // Both halves must be safe names, and "/" is not allowed in one, so the id has exactly one
    // slash.
    if (slash == std::string_view::npos || !is_safe_name(repo_id.substr(0, slash)) ||
        !is_safe_name(repo_id.substr(slash + 1)))
        throw HubError("Invalid model repository name: " + sanitize_utf8(repo_id));
    // The revision is also used as a URL part and as a file name under refs/.
    if (!is_safe_name(revision)) throw HubError("Invalid model revision: " + sanitize_utf8(revision));

    const std::string endpoint = hub_endpoint();
    const std::string repo(repo_id);
    const fs::path repo_dir = cache_dir / hub_repo_folder_name(repo_id);
    std::error_code exists_ec;
    // Checked before any folder is created, so cleanup knows whether this call created the
    // repository folder.
    const bool repo_was_there = fs::exists(repo_dir, exists_ec);
    const fs::path blobs = repo_dir / "blobs";
    const fs::path snapshots = repo_dir / "snapshots";
    fs::create_directories(blobs);
    fs::create_directories(snapshots);
    fs::create_directories(repo_dir / "refs");

    // The revision and the file list.
    const fs::path listing_file = temp_sibling_path(repo_dir / "listing.json");
    RepoListing listing;
    try {
        DownloadOptions bounded;
        // The listing has no stated size, so without this cap the 16 GiB default for bodies of
        // unknown size would apply.
        bounded.max_size = MAX_LISTING_BYTES;
        bounded.cancel = cancel;
        download_to_file(endpoint + "/api/models/" + repo + "/revision/" + percent_encode(revision) + "?blobs=true",
                         listing_file, bounded);
        listing = parse_listing(read_text(listing_file), repo_id);
    } catch (...) {
        std::error_code ignored;
        fs::remove(listing_file, ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove(listing_file, ignored);

    // Every file into blobs/, linked into a staging folder at the same depth as
    // snapshots/<revision>. Only the finished folder is renamed into snapshots/,
    // so nothing under snapshots/ ever holds part of a revision.
    const fs::path staging = repo_dir / ".staging" / listing.revision;
    // Leftovers from an earlier failed run of the same revision are cleared first.
    fs::remove_all(staging);
    // Blobs this call adds; a failed download removes them again.
    std::vector<fs::path> new_blobs;
    try {
        fs::create_directories(staging);
        for (const HubFile& file : listing.files) {
            std::string url = endpoint + "/" + repo + "/resolve/" + listing.revision;
            fs::path link = staging;
            for (const std::string& part : file.parts) {
                url += '/';
                url += percent_encode(part);
                link /= fs::path(std::u8string(part.begin(), part.end()));
            }
            const fs::path blob = blobs / file.blob;
            DownloadOptions options;
            options.cancel = cancel;
            options.partial_path = blobs / (file.blob + ".incomplete");
            // 0 when the listing gives no size, which leaves download_to_file to bound the body by
            // Content-Length or max_size.
            options.expected_size = file.size.value_or(0);
            options.expected_sha256 = file.sha256;
            // Only blobs that did not exist before are recorded, so cleanup never deletes a blob
            // an earlier call left. An existing blob is still downloaded again and replaced.
            if (!fs::exists(fs::symlink_status(blob, ignored))) new_blobs.push_back(blob);
            const DownloadResult result = download_to_file(url, blob, options);
            // With a listed size, the received size must match; the blob is removed before
            // throwing.
            if (file.size && result.size != *file.size) {
                fs::remove(blob, ignored);
                throw HubError("Download incomplete: " + file.name + " (received " + std::to_string(result.size) +
                               " of " + std::to_string(*file.size) + " bytes)");
            }
            // parts is never empty, so the depth is the number of folders between the revision
            // folder and the file.
            place_file(blob, link, file.parts.size() - 1);
        }
        const fs::path final_dir = snapshots / listing.revision;
        // A snapshot already present for this commit is replaced whole. The rename stays inside
        // repo_dir.
        fs::remove_all(final_dir);
        fs::rename(staging, final_dir);
        // A plain remove succeeds only while .staging is empty, so other revisions' staging
        // folders survive.
        fs::remove(repo_dir / ".staging", ignored);
        // For example, asking for "main" writes refs/main containing the resolved commit; asking
        // by commit writes no ref.
        if (revision != listing.revision)
            write_file_atomically(repo_dir / "refs" / std::string(revision), listing.revision);
        return final_dir;
    } catch (...) {
        fs::remove_all(staging, ignored);
        fs::remove(repo_dir / ".staging", ignored);
        for (const fs::path& blob : new_blobs) fs::remove(blob, ignored);
        // fs::remove fails on folders that are not empty, so only empty leftovers are deleted.
        if (!repo_was_there) {
            // Only what this call made: folders that are still empty.
            for (const char* sub : {"blobs", "snapshots", "refs"}) fs::remove(repo_dir / sub, ignored);
            fs::remove(repo_dir, ignored);
        }
        throw;
    }
}

}  // namespace corvanta
