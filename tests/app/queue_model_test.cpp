/*
 * Checks the route paths take from chosen folders and dropped text to the filtered queue. It
 * covers folder walking with links and unreadable folders, suffix classification that must agree
 * with the std::filesystem extension, merging into one sorted queue without duplicates, and
 * filtering by mode and by case-insensitive selector patterns. Walk results are compared as sorted
 * file names, so walk order does not matter. Each test builds its own temporary folder, and only
 * the drop test needs the shared Tk interpreter.
 */
#include "app/window/queue_model.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "constants.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;

// File names only, sorted, so results compare independently of the walk's order and of the
// temporary folder's path.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A folder tree with media, a text file, a nested folder and a link loop.
struct Tree {
    TempDir dir;
    // Four media files and two unsupported ones. sub/loop leads back to the root and
    // sub/deeper/back leads to sub, so a recursive walk reaches folders it has already walked and
    // must skip them.
    Tree() {
        dir.write("a.png", "x");
        dir.write("b.MP4", "x");
        dir.write("notes.txt", "x");
        dir.write("sub/c.jpg", "x");
        dir.write("sub/deeper/d.flac", "x");
        dir.write("sub/readme.md", "x");
        fs::create_directory_symlink(dir.path(), dir / "sub/loop");
        fs::create_directory_symlink(dir / "sub", dir / "sub/deeper/back");
    }
};

TEST(QueueCollect, WalksFoldersRecursiveOrNotAndCountsUnsupportedFiles) {
    Tree tree;
    const CollectedPaths deep = collect_media_paths({tree.dir.path()}, true);
    // Each file once although two links lead back into walked folders.
    EXPECT_EQ(names_of(deep.accepted), (std::vector<std::string>{"a.png", "b.MP4", "c.jpg", "d.flac"}));
    // notes.txt and readme.md; folders and links themselves are not counted.
    EXPECT_EQ(deep.unsupported, 2);
    EXPECT_EQ(deep.unreadable_folders, 0);

    // Without recursion only the top folder's files count, and notes.txt is the one unsupported
    // file.
    const CollectedPaths flat = collect_media_paths({tree.dir.path()}, false);
    EXPECT_EQ(names_of(flat.accepted), (std::vector<std::string>{"a.png", "b.MP4"}));
    EXPECT_EQ(flat.unsupported, 1);
}

TEST(QueueCollect, ALinkedFolderLeadingOutOfTheChosenFolderIsNotEntered) {
    TempDir dir;
    dir.write("home/private.png", "x");
    dir.write("home/docs/letter.jpg", "x");
    dir.write("archive/photo.png", "x");
    dir.write("archive/inner/deep.png", "x");
    // archive/home leads out of the chosen folder, while archive/shortcut leads to a folder inside
    // it.
    fs::create_directory_symlink(dir / "home", dir / "archive/home");
    fs::create_directory_symlink(dir / "archive/inner", dir / "archive/shortcut");
    const CollectedPaths got = collect_media_paths({dir / "archive"}, true);
    // The link into the chosen folder is walked (its file counted once), the one out of it not.
    EXPECT_EQ(names_of(got.accepted), (std::vector<std::string>{"deep.png", "photo.png"}));
    for (const fs::path& path : got.accepted) {
        // No accepted path goes through the link that leads outside.
        EXPECT_EQ(path.string().find("/home/"), std::string::npos) << path;
    }
    // A chosen folder that is itself a link is walked where it leads.
    fs::create_directory_symlink(dir / "archive", dir / "chosen");
    EXPECT_EQ(names_of(collect_media_paths({dir / "chosen"}, true).accepted),
              (std::vector<std::string>{"deep.png", "photo.png"}));
}

TEST(QueueCollect, TakesPlainPathsBySuffixWhetherOrNotTheyExist) {
    TempDir dir;
    // Plain paths are not checked on disk. missing.webm is taken, while missing.doc, noext and
    // .png, whose name gives no extension, count as unsupported.
    const CollectedPaths got =
        collect_media_paths({dir / "missing.webm", dir / "missing.doc", dir / "noext", dir / ".png"}, true);
    EXPECT_EQ(got.accepted, (std::vector<fs::path>{dir / "missing.webm"}));
    EXPECT_EQ(got.unsupported, 3);
}

TEST(QueueCollect, SkipsAndCountsAnUnreadableSubfolder) {
    Tree tree;
    // The root folder stays readable, so only locked is unreadable.
    fs::permissions(tree.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(tree.dir / "locked");
    tree.dir.write("locked/hidden.png", "x");
    fs::permissions(tree.dir / "locked", fs::perms::none);
    CollectedPaths got;
    // Root reads every folder: walk as an unprivileged file-system user on this
    // thread only (the file-system id is per thread).
    std::thread walker([&] {
        // Only when running as root; otherwise the none permission already blocks the folder.
        if (geteuid() == 0) setfsuid(65534);
        got = collect_media_paths({tree.dir.path()}, true);
    });
    walker.join();
    // Permissions are restored so the temporary folder can be removed.
    fs::permissions(tree.dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(names_of(got.accepted), (std::vector<std::string>{"a.png", "b.MP4", "c.jpg", "d.flac"}));
    EXPECT_EQ(got.unreadable_folders, 1);
}

TEST(QueueOrder, MergesSortedWithoutDuplicatesAndUndoesManualMoves) {
    const std::vector<fs::path> moved = {"/m/b.png", "/m/a.png"};
    // Sorted by plain byte order. C sorts before a, and é, whose UTF-8 bytes lie above ASCII,
    // sorts last. a.png and b.png appear once each, and the manual order b, a is not kept.
    EXPECT_EQ(merged_queue(moved, {"/m/a.png", "/m/C.png", "/m/é.png", "/m/b.png"}),
              (std::vector<fs::path>{"/m/C.png", "/m/a.png", "/m/b.png", "/m/é.png"}));
    // Plain text order, not path-element order: "/m/a b" sorts before "/m/a/x".
    EXPECT_EQ(merged_queue({}, {"/m/a/x.png", "/m/a b.png"}), (std::vector<fs::path>{"/m/a b.png", "/m/a/x.png"}));
}

TEST(QueueFilter, SelectorPatternsKeepCaseInsensitiveMatches) {
    const std::vector<fs::path> queue = {"/q/Photo1.JPG", "/q/photo12.jpg", "/q/shot.png", "/q/clip.mp4",
                                         "/q/ÉTÉ.PNG"};
    struct Case {
        const char* pattern;
        std::vector<std::string> kept;
    };
    // Items are comma-separated with blanks trimmed and empty items skipped, so ",,," and "" keep
    // everything, as "*" does. Matching is on the file name and ignores case beyond ASCII. "?" is
    // exactly one character, so photo12 fails photo?.jpg, "[!p]" excludes, and the unbalanced
    // "[abc" matches nothing.
    const std::vector<Case> cases = {
        {" *.PNG , photo?.jpg ,", {"/q/Photo1.JPG", "/q/shot.png", "/q/ÉTÉ.PNG"}},
        {",,,", {"/q/Photo1.JPG", "/q/photo12.jpg", "/q/shot.png", "/q/clip.mp4", "/q/ÉTÉ.PNG"}},
        {"*", {"/q/Photo1.JPG", "/q/photo12.jpg", "/q/shot.png", "/q/clip.mp4", "/q/ÉTÉ.PNG"}},
        {"", {"/q/Photo1.JPG", "/q/photo12.jpg", "/q/shot.png", "/q/clip.mp4", "/q/ÉTÉ.PNG"}},
        {"été*", {"/q/ÉTÉ.PNG"}},
        {"[!p]*", {"/q/shot.png", "/q/clip.mp4", "/q/ÉTÉ.PNG"}},
        {"photo[0-9][0-9].*", {"/q/photo12.jpg"}},
        {"[abc", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& p : filtered_files(queue, "custom", c.pattern)) got.push_back(p.string());
        EXPECT_EQ(got, c.kept) << "pattern '" << c.pattern << "'";
    }
}

TEST(QueueFilter, ModesSortAudioWithVideoAndGifAwayFromImages) {
    const std::vector<fs::path> queue = {"/q/a.gif", "/q/b.png", "/q/c.mp3", "/q/d.mkv", "/q/e.txt"};
    // gif files and audio are filed with video, and e.txt belongs to neither image nor video.
    EXPECT_EQ(filtered_files(queue, "image", "*"), (std::vector<fs::path>{"/q/b.png"}));
    EXPECT_EQ(filtered_files(queue, "video", "*"), (std::vector<fs::path>{"/q/a.gif", "/q/c.mp3", "/q/d.mkv"}));
    EXPECT_EQ(filtered_files(queue, "all", "*.png"), queue);
    // The pattern only counts in the custom mode.
    EXPECT_EQ(filtered_files(queue, "custom", "*.png"), (std::vector<fs::path>{"/q/b.png"}));
}

// The quick suffix reading agrees with the extension sets read through the path type.
TEST(QueueFilter, MediaKindAgreesWithTheExtensionSets) {
    struct Case {
        const char* path;
        MediaKind kind;
        const char* suffix;
    };
    // Each suffix is also checked against std::filesystem's extension. A leading-dot name, "..", a
    // trailing slash, "/" and "" give none, a trailing dot gives ".", and only the last dot
    // counts, as in b.tar.mp3.
    const std::vector<Case> cases = {
        {"/q/a.PNG", MediaKind::image, ".PNG"},      {"/q/b.tar.mp3", MediaKind::audio, ".mp3"},
        {"clip.WebM", MediaKind::video, ".WebM"},    {"/q/x.Gif", MediaKind::video, ".Gif"},
        {"/q/.png", MediaKind::none, ""},            {"/q/..", MediaKind::none, ""},
        {"/q/a.", MediaKind::none, "."},             {"/q/noext", MediaKind::none, ""},
        {"/q/dir.png/", MediaKind::none, ""},        {"/q.png/file", MediaKind::none, ""},
        {"/q/a.jpeg2", MediaKind::none, ".jpeg2"},   {"/q/été.JPG", MediaKind::image, ".JPG"},
        {"/", MediaKind::none, ""},                  {"", MediaKind::none, ""},
    };
    for (const Case& c : cases) {
        const fs::path path(c.path);
        EXPECT_EQ(media_kind(c.path), c.kind) << c.path;
        EXPECT_EQ(path_suffix(c.path), path.extension().string()) << c.path;
        EXPECT_EQ(path_suffix(c.path), c.suffix) << c.path;
        // The classification by the is_*_file sets, tried in the order image, audio, video.
        const MediaKind by_sets = is_image_file(path)   ? MediaKind::image
                                  : is_audio_file(path) ? MediaKind::audio
                                  : is_video_file(path) ? MediaKind::video
                                                        : MediaKind::none;
        EXPECT_EQ(media_kind(c.path), by_sets) << c.path;
    }
}

TEST(QueueDrop, SplitsBracedPathsAndRepairsNamesDecodedByteByByte) {
    corvanta::testing::shared_tk();
    // "é" as UTF-8 bytes C3 A9, each read as one character: "Ã©".
    const std::string mojibake = "/tmp/\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9.png";
    // Braces group a path that has blanks, empty braces give no entry, and non-ASCII names pass
    // through unchanged.
    const std::string data = "{/tmp/with blank.png} /tmp/plain.jpg " + mojibake + " {} {/tmp/Ünï 写真.mp4}";
    EXPECT_EQ(parse_dropped_paths(data),
              (std::vector<std::string>{"/tmp/with blank.png", "/tmp/plain.jpg", "/tmp/été.png", "/tmp/Ünï 写真.mp4"}));
    // A real Latin-1 name whose bytes are no UTF-8 stays as it is.
    EXPECT_EQ(repair_dropped_name("/tmp/caf\xC3\xA9 \xC3\x80.png"), "/tmp/caf\xC3\xA9 \xC3\x80.png");
    // Empty data gives no paths.
    EXPECT_EQ(parse_dropped_paths(""), std::vector<std::string>{});
    // Data that is no list (an unbalanced brace) is one path, not an error.
    EXPECT_EQ(parse_dropped_paths("{/tmp/odd.png"), (std::vector<std::string>{"{/tmp/odd.png"}));
}

}  // namespace
}  // namespace corvanta
