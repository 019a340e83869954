// Merging a data file's named entries (presets, rules, seen maps) with what
// another writer saved since the file was read, so that a save never drops
// the other writer's changes: a stamp that tells whether the file changed,
// and a three-way merge of named entries. Pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvanta {

// What identifies one version of a file on disk: none when nothing is there.
struct FileStamp {
    std::uintmax_t device = 0, inode = 0, size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

template <class V>
using Keyed = std::vector<std::pair<std::string, V>>;

template <class V>
struct KeyedMerge {
    Keyed<V> merged;
    // The other writer's changes that ours did not touch: the value, or none for a removal.
    std::vector<std::pair<std::string, std::optional<V>>> theirs_only;
};

// Entry by entry: one that ours changed, added or removed since `base` keeps
// our version (or stays removed); otherwise the other writer's version (or
// removal) holds. Our order first, entries only the other writer added after.
template <class V>
KeyedMerge<V> merge_keyed(const Keyed<V>& base, const Keyed<V>& ours, const Keyed<V>& theirs) {
    const auto index = [](const Keyed<V>& list) {
        std::unordered_map<std::string, const V*> out;
        out.reserve(list.size());
        for (const auto& [key, value] : list) out.emplace(key, &value);
        return out;
    };
    const auto in_base = index(base), in_ours = index(ours), in_theirs = index(theirs);
    const auto find = [](const auto& map, const std::string& key) -> const V* {
        const auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    };
    KeyedMerge<V> out;
    for (const auto& [key, value] : ours) {
        const V* before = find(in_base, key);
        const V* other = find(in_theirs, key);
        if (before == nullptr || !(*before == value)) {
            out.merged.emplace_back(key, value);
        } else if (other != nullptr) {
            out.merged.emplace_back(key, *other);
            if (!(*other == value)) out.theirs_only.emplace_back(key, *other);
        } else {
            out.theirs_only.emplace_back(key, std::nullopt);
        }
    }
    for (const auto& [key, value] : theirs) {
        if (find(in_ours, key) == nullptr && find(in_base, key) == nullptr) {
            out.merged.emplace_back(key, value);
            out.theirs_only.emplace_back(key, value);
        }
    }
    return out;
}

}  // namespace corvanta
