/*
 * Checks the Linux file and colour pickers built on zenity and kdialog. picker_argv turns a
 * PickerRequest into each tool's argument list, and parse_picker_answer reads back what the tool
 * printed. Colour text is normalised to lowercase "#rrggbb", and file_matches_filetypes matches
 * names against the filter patterns. The native_linux_* calls try zenity and then kdialog, stop on
 * timeout or undecodable output, and start in the application folder when no path is given.
 * apply_default_extension settles the suffix of a save name and asks before it would replace a
 * different file.
 */
#include "platform/pickers.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/fake_tools.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;
using testing::ScopedAppDir;
using testing::TempDir;
using Args = std::vector<std::string>;

// Patterns are split on ";" with blanks and empty items dropped, so " *.mp3; *.WAV ;;" becomes
// "*.mp3 *.WAV" with case kept. "Empty" has no pattern left and appears in neither tool's filters.
const FileFilters MEDIA{{"Audio", " *.mp3; *.WAV ;;"}, {"Empty", " ; "}, {"Images", "*.png"}};

TEST(PickersTest, BuildsTheArgumentListsOfBothTools) {
    struct Case {
        PickerTool tool;
        PickerRequest request;
        Args expected;
    };
    // zenity is given a folder with a trailing "/" so that it opens inside it, while kdialog gets
    // the path as written. The kdialog save filter "*.json" comes from the suffix of the suggested
    // name. The colour "red" is not a hex colour, so kdialog starts from "#ffffff", whereas zenity
    // is handed "#A0b0C0" unchanged.
    const std::vector<Case> cases{
        {PickerTool::zenity, {PickerKind::folder, "Pick", "/data", {}, {}},
         {"zenity", "--file-selection", "--directory", "--filename", "/data/", "--title", "Pick"}},
        {PickerTool::kdialog, {PickerKind::folder, "Pick", "/data", {}, {}},
         {"kdialog", "--getexistingdirectory", "/data", "Pick"}},
        {PickerTool::zenity, {PickerKind::open_one, "Open", "/data/", MEDIA, {}},
         {"zenity", "--file-selection", "--filename", "/data/", "--title", "Open", "--file-filter",
          "Audio | *.mp3 *.WAV", "--file-filter", "Images | *.png"}},
        {PickerTool::zenity, {PickerKind::open_many, "Open", "/data", {}, {}},
         {"zenity", "--file-selection", "--filename", "/data/", "--title", "Open", "--multiple", "--separator=\n"}},
        {PickerTool::kdialog, {PickerKind::open_one, "Open", "/data", MEDIA, {}},
         {"kdialog", "--getopenfilename", "/data", "*.mp3 *.WAV|Audio | *.png|Images", "Open"}},
        {PickerTool::kdialog, {PickerKind::open_many, "Open", "/data", {}, {}},
         {"kdialog", "--getopenfilename", "/data", "*|All files", "Open", "--multiple", "--separate-output"}},
        {PickerTool::zenity, {PickerKind::save, "Save", "/data/export.json", {}, {}},
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename", "/data/export.json", "--title",
          "Save"}},
        {PickerTool::kdialog, {PickerKind::save, "Save", "/data/export.json", {}, {}},
         {"kdialog", "--getsavefilename", "/data/export.json", "*.json", "Save"}},
        {PickerTool::zenity, {PickerKind::color, "Colour", {}, {}, "#A0b0C0"},
         {"zenity", "--color-selection", "--show-palette", "--color", "#A0b0C0", "--title", "Colour"}},
        {PickerTool::kdialog, {PickerKind::color, "Colour", {}, {}, "red"},
         {"kdialog", "--getcolor", "#ffffff", "--title", "Colour"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected[1]);
        EXPECT_EQ(picker_argv(c.tool, c.request), c.expected);
    }
    // Without filters kdialog still needs a filter argument, so it gets "*|All files", while
    // zenity gets no --file-filter at all.
    EXPECT_EQ(linux_file_filter_args({}).kdialog, "*|All files");
    EXPECT_TRUE(linux_file_filter_args({}).zenity.empty());
}

TEST(PickersTest, ReadsTheAnswers) {
    struct Case {
        PickerTool tool;
        PickerKind kind;
        std::string output;
        Args expected;
    };
    // Answers are trimmed of surrounding blanks, and a lone line break means nothing was chosen.
    // For many files, empty lines are dropped. A hex colour is lowercased, and zenity's "navy" is
    // not a colour the reader accepts.
    const std::vector<Case> cases{
        {PickerTool::zenity, PickerKind::folder, "  /home/a b/\n", {"/home/a b/"}},
        {PickerTool::zenity, PickerKind::save, "\n", {}},
        // zenity separates the names by line breaks: a "|" stays part of a name.
        {PickerTool::zenity, PickerKind::open_many, "/a/x.png\n/a/y|z.png\n\n", {"/a/x.png", "/a/y|z.png"}},
        {PickerTool::zenity, PickerKind::open_one, "/a/y|z.png\n", {"/a/y|z.png"}},
        {PickerTool::kdialog, PickerKind::open_many, "/a/x.png\n\n  /a/y|z.png \n", {"/a/x.png", "/a/y|z.png"}},
        {PickerTool::kdialog, PickerKind::color, "#FFAA00\n", {"#ffaa00"}},
        {PickerTool::zenity, PickerKind::color, "navy\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_picker_answer(c.tool, c.kind, c.output), c.expected);
    }
}

TEST(PickersTest, NormalisesColours) {
    // Components above 255 are clamped: 300 gives ff, and the run of nines gives ff as well.
    // Leading zeros are read as decimal, so 12 gives 0c. An alpha value is ignored and "RGB" is
    // accepted in any case. Negative values, fewer than three components, names and short hex
    // forms give an empty string.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"rgb(255, 128, 0)", "#ff8000"},
             {"rgba(300,0,0,0.5)", "#ff0000"},
             {"RGB(1,2,3)", "#010203"},
             {" #ABCDEF \n", "#abcdef"},
             {"rgb(00000000000000000000012,0,99999999999999999999)", "#0c00ff"},
             {"red", ""},
             {"#abcd", ""},
             {"rgb(1,2)", ""},
             {"rgb(-1,2,3)", ""},
             {"", ""}}) {
        EXPECT_EQ(normalize_linux_color_output(text), expected) << text;
    }
    EXPECT_EQ(normalize_picker_color("  #AbCdEf "), "#abcdef");
    // An unreadable colour becomes the default "#ffffff". A fallback passed in replaces it and is
    // itself lowercased.
    EXPECT_EQ(normalize_picker_color("red"), "#ffffff");
    EXPECT_EQ(normalize_picker_color("", "#000000"), "#000000");
    EXPECT_EQ(normalize_picker_color("x", "#ABCDEF"), "#abcdef");
}

TEST(PickersTest, ChecksFilesAgainstFilters) {
    const FileFilters images{{"Images", "*.png;*.JPG"}};
    struct Case {
        std::string path;
        FileFilters filters;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{"/x/Photo.PNG", images, true},
                                           {"/x.png/notes.txt", images, false},
                                           {"README", {{"All", "*.*"}}, true},
                                           {"README", {{"Any", "*"}}, true},
                                           {"README", {}, true},
                                           {"a.png", {{"Empty", " ; "}}, false},
                                           {"photo7.jpg", {{"P", "photo?.jpg"}}, true},
                                           {"photo77.jpg", {{"P", "photo?.jpg"}}, false},
                                           {"été.mp3", {{"A", "?t?.mp3"}}, true},
                                           {"b.gif", {{"Set", "[a-c].gif"}}, true},
                                           {"b.gif", {{"Not", "[!a-c].gif"}}, false},
                                           {"[x].gif", {{"Open", "[x*"}}, true}}) {
        EXPECT_EQ(file_matches_filetypes(c.path, c.filters), c.expected) << c.path;
    }
}

// Fake pickers: zenity and kdialog with given bodies (empty: not installed).
PickerOptions fake_options(std::chrono::milliseconds timeout = 20s) {
    PickerOptions options;
    // Forces the Linux path whatever the host; the default 20s timeout leaves room for a slow
    // machine.
    options.system = DesktopSystem::unix_like;
    options.timeout = timeout;
    return options;
}

TEST(PickersTest, ZenityThenKdialog) {
    struct Case {
        const char* name;
        std::string zenity;
        std::string kdialog;
        Args expected;
        std::size_t zenity_runs;
        std::size_t kdialog_runs;
    };
    // Exit status 1 is a cancel and ends the chain with no choice, while 255 counts as a failure
    // and moves on to kdialog. Output that is not valid UTF-8 also ends the chain, without running
    // kdialog.
    const std::vector<Case> cases{
        // Joins the chosen names with the separator it is given, as zenity does;
        // a "|" in a name stays in it.
        {"zenity answers",
         "for a; do case $a in --separator=*) sep=${a#--separator=};; esac; done\n"
         "printf '%s%s%s\\n' '/a/one|/etc/two.png' \"$sep\" '/a/three.png'",
         "echo /k.png",
         {"/a/one|/etc/two.png", "/a/three.png"},
         1,
         0},
        {"zenity cancel is an answer", "exit 1", "echo /k.png", {}, 1, 0},
        {"zenity failure moves on", "echo broken >&2; exit 255", "printf '/k.png\\n/k2.png\\n'", {"/k.png", "/k2.png"}, 1, 1},
        {"only kdialog", "", "echo /k.png", {"/k.png"}, 0, 1},
        {"kdialog cancelled too", "exit 255", "exit 1", {}, 1, 1},
        {"undecodable output ends the chain", "printf '/a/\\377.png'", "echo /k.png", {}, 1, 0},
        {"neither installed", "", "", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        if (!c.zenity.empty()) tools.add("zenity", c.zenity);
        if (!c.kdialog.empty()) tools.add("kdialog", c.kdialog);
        // The pickers count as available when either tool is on PATH.
        EXPECT_EQ(linux_native_picker_available(fake_options()), !c.zenity.empty() || !c.kdialog.empty());
        EXPECT_EQ(native_linux_choose_file("Open", true, "/data", {}, fake_options()), c.expected);
        EXPECT_EQ(tools.calls("zenity").size(), c.zenity_runs);
        EXPECT_EQ(tools.calls("kdialog").size(), c.kdialog_runs);
    }
}

TEST(PickersTest, TimedOutPickerIsStoppedAndReaped) {
    FakeTools tools;
    const auto pid_file = tools.folder() / "pid";
    tools.add("zenity", "echo $$ > '" + pid_file.string() + "'; exec sleep 30");
    tools.add("kdialog", "echo /k.png");
    // With a 1000ms limit the hung zenity is stopped, and the timeout ends the chain, so kdialog
    // is never run.
    EXPECT_EQ(native_linux_choose_directory("Folder", "/data", fake_options(1000ms)), "");
    EXPECT_TRUE(tools.calls("kdialog").empty());
    const pid_t pid = std::stoi(testing::read_file(pid_file));
    // Reaped: the pid no longer names a process (not even a zombie) of ours.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(PickersTest, StartsInTheApplicationFolderAndPicksColours) {
    ScopedAppDir app;
    FakeTools tools;
    tools.add("zenity", "case \"$1\" in --color-selection) echo 'rgb(255, 128, 0)';; *) echo /chosen;; esac");
    EXPECT_EQ(native_linux_choose_directory("Folder", {}, fake_options()), "/chosen");
    EXPECT_EQ(native_linux_save_file("Save", {}, fake_options()), "/chosen");
    EXPECT_EQ(native_linux_choose_color("Colour", "nonsense", fake_options()), "#ff8000");
    const auto calls = tools.calls("zenity");
    ASSERT_EQ(calls.size(), 3u);
    // The argument after "--filename" is the start path: index 3 for a folder, index 4 for a save
    // after "--save" and "--confirm-overwrite". For the colour, index 3 is the value after
    // "--color", where "nonsense" was replaced by "#ffffff".
    EXPECT_EQ(calls[0][3], (app.path() / "").string());
    EXPECT_EQ(calls[1][4], (app.path() / "presets.json").string());
    EXPECT_EQ(calls[2][3], "#ffffff");

    PickerOptions windows = fake_options();
    windows.system = DesktopSystem::windows;
    EXPECT_FALSE(linux_native_picker_available(windows));
    // On a non-Linux system no picker is run, as the unchanged call count shows.
    EXPECT_EQ(native_linux_choose_color("Colour", "#000000", windows), "");
    EXPECT_EQ(tools.calls("zenity").size(), 3u);
}

TEST(PickersTest, SaveSuffixRuleAsksBeforeReplacingAnotherFile) {
    TempDir dir;
    dir.write("taken.json", "{\"keep\": true}");
    struct Case {
        std::string chosen;
        std::string extension;
        bool answer;  // what the user says when asked
        std::string expected;
        bool asked;
    };
    const std::string d = dir.path().string() + "/";
    // A different suffix is replaced (my.presets becomes my.json), an equal one is kept whatever
    // its case, and a missing one is added. An extension given without its dot still gets one. The
    // callback runs only when the changed name already exists; a refusal gives an empty result.
    const std::vector<Case> cases{
        {d + "my.presets", ".json", true, d + "my.json", false},
        {d + "export.JSON", ".json", true, d + "export.JSON", false},
        {d + "list", ".json", true, d + "list.json", false},
        {d + "list.txt", "json", true, d + "list.json", false},
        {d + "taken.txt", ".json", false, "", true},
        {d + "taken.txt", ".json", true, d + "taken.json", true},
        // The picker itself confirmed the chosen name; only a different name is asked about.
        {d + "taken.json", ".json", false, d + "taken.json", false},
        {d + "plain.csv", "", true, d + "plain.csv", false},
        {"", ".json", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        bool asked = false;
        const auto result = apply_default_extension(c.chosen, c.extension, [&](const std::filesystem::path& existing) {
            asked = true;
            EXPECT_EQ(existing, dir.path() / "taken.json");
            return c.answer;
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(asked, c.asked);
    }
    // With no callback, an existing file under the changed name is not replaced.
    EXPECT_EQ(apply_default_extension(d + "taken.txt", ".json", nullptr), "");
    EXPECT_EQ(testing::read_file(dir.path() / "taken.json"), "{\"keep\": true}");

    ScopedAppDir app;
    FakeTools tools;
    // The answer taken.csv becomes taken.json, which exists, so the user is asked once; the
    // refusal makes the whole call return empty.
    tools.add("zenity", "echo '" + d + "taken.csv'");
    int questions = 0;
    EXPECT_EQ(linux_choose_save_file("Export", "", ".json", [&](const std::filesystem::path&) { return ++questions, false; },
                                     fake_options()),
              "");
    EXPECT_EQ(questions, 1);
    // With no start path and ".json", the save picker starts at export.json in the application
    // folder.
    EXPECT_EQ(tools.calls("zenity").at(0).at(4), (app.path() / "export.json").string());
}

}  // namespace
}  // namespace corvanta
