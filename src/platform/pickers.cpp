/*
 * Builds and reads the command lines of the zenity and kdialog dialogs for choosing a folder,
 * files, a save path or a colour. run_native_picker tries zenity, then kdialog. It turns a
 * PickerRequest into argv through picker_argv, runs it with the options' runner, and turns the
 * printed text into a list of names with parse_picker_answer. The native_linux_* calls fill in the
 * request and take the first name. The save helpers then add a default extension, asking before a
 * different existing file would be replaced.
 */
#include "platform/pickers.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#include "app_folders.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Between the names of a multiple choice in zenity's answer.
constexpr std::string_view ZENITY_SEPARATOR = "//";

// The trailing separator passes the path as a folder rather than as a file name within its parent;
// "/home/me" becomes "/home/me/".
std::string folder_argument(const fs::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != fs::path::preferred_separator) text += fs::path::preferred_separator;
    return text;
}

// An empty start opens the dialog in the application's root folder.
fs::path start_folder(const fs::path& start) { return start.empty() ? app_root_dir() : start; }

// Exactly "#" and six hex digits: "#1a2B3c" passes, while "#fff" and "1a2b3c" do not.
bool valid_hex_color(std::string_view text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && to_lower(text.substr(text.size() - suffix.size())) == to_lower(suffix);
}

}  // namespace

std::vector<std::string> filter_patterns(std::string_view patterns) { return split_trimmed(patterns, ';'); }

// No filters accepts every file. Names and patterns are lowercased, and "*" or "*.*" accepts any
// name, even one without a dot. Example: "*.PNG; *.jpg" accepts "Photo.png".
bool file_matches_filetypes(const fs::path& path, const FileFilters& filters) {
    if (filters.empty()) return true;
    const std::string name = to_lower(path.filename().string());
    for (const FileFilter& filter : filters) {
        for (const std::string& raw : filter_patterns(filter.patterns)) {
            const std::string pattern = to_lower(raw);
            if (pattern == "*" || pattern == "*.*" || wildcard_match(pattern, name)) return true;
        }
    }
    return false;
}

// Example: {"Images", "*.png;*.jpg"} gives zenity "--file-filter", "Images | *.png *.jpg" and
// kdialog "*.png *.jpg|Images". Several kdialog filters are joined by " | ", and no usable filter
// gives "*|All files". A filter without patterns is left out of both.
LinuxFilterArgs linux_file_filter_args(const FileFilters& filters) {
    LinuxFilterArgs args;
    std::vector<std::string> kdialog_parts;
    for (const FileFilter& filter : filters) {
        const auto patterns = filter_patterns(filter.patterns);
        if (patterns.empty()) continue;
        std::string joined;
        for (const std::string& pattern : patterns) joined += (joined.empty() ? "" : " ") + pattern;
        args.zenity.push_back("--file-filter");
        args.zenity.push_back(filter.label + " | " + joined);
        kdialog_parts.push_back(joined + "|" + filter.label);
    }
    for (const std::string& part : kdialog_parts) args.kdialog += (args.kdialog.empty() ? "" : " | ") + part;
    if (args.kdialog.empty()) args.kdialog = "*|All files";
    return args;
}

std::vector<std::string> picker_argv(PickerTool tool, const PickerRequest& request) {
    const bool zenity = tool == PickerTool::zenity;
    const std::string start = request.start.string();
    switch (request.kind) {
        case PickerKind::folder:
            if (zenity) {
                return {"zenity", "--file-selection", "--directory", "--filename", folder_argument(request.start),
                        "--title", request.title};
            }
            return {"kdialog", "--getexistingdirectory", start, request.title};
        case PickerKind::open_one:
        case PickerKind::open_many: {
            const LinuxFilterArgs filters = linux_file_filter_args(request.filters);
            std::vector<std::string> argv;
            if (zenity) {
                argv = {"zenity", "--file-selection", "--filename", folder_argument(request.start), "--title",
                        request.title};
                argv.insert(argv.end(), filters.zenity.begin(), filters.zenity.end());
                if (request.kind == PickerKind::open_many) {
                    argv.push_back("--multiple");
                    // zenity prints canonical absolute paths, in which "//"
                    // never occurs: no name holds a "/" and no component is
                    // empty. A "|" or a line break may be part of a name.
                    argv.push_back("--separator=" + std::string(ZENITY_SEPARATOR));
                }
            } else {
                argv = {"kdialog", "--getopenfilename", start, filters.kdialog, request.title};
                if (request.kind == PickerKind::open_many) {
                    argv.push_back("--multiple");
                    // --separate-output prints one name per line, which parse_picker_answer splits
                    // on.
                    argv.push_back("--separate-output");
                }
            }
            return argv;
        }
        case PickerKind::save:
            if (zenity) {
                // zenity gets the full start path here, not folder_argument, so the proposed file
                // name is kept; kdialog's save filter is always *.json.
                return {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename", start, "--title",
                        request.title};
            }
            return {"kdialog", "--getsavefilename", start, "*.json", request.title};
        case PickerKind::color: {
            // An initial colour that is not #rrggbb starts the dialog at #ffffff.
            const std::string initial = valid_hex_color(request.initial_color) ? request.initial_color : "#ffffff";
            if (zenity) {
                return {"zenity", "--color-selection", "--show-palette", "--color", initial, "--title", request.title};
            }
            return {"kdialog", "--getcolor", initial, "--title", request.title};
        }
    }
    // Reached only for a kind value outside the listed enumerators.
    return {};
}

std::vector<std::string> parse_picker_answer(PickerTool tool, PickerKind kind, std::string_view output) {
    std::vector<std::string> answer;
    if (kind == PickerKind::color) {
        std::string color = normalize_linux_color_output(output);
        if (!color.empty()) answer.push_back(std::move(color));
        return answer;
    }
    // The answer ends with a line break; a name may end with a blank or a line
    // break of its own, so only the tool's last line break is taken off.
    std::string_view text = output;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.ends_with('\n')) text.remove_suffix(1);
    // Single-answer kinds keep the whole text as one name, with any line breaks and blanks inside
    // it; an empty text means nothing was chosen.
    if (kind == PickerKind::folder || kind == PickerKind::save || kind == PickerKind::open_one) {
        if (!text.empty()) answer.emplace_back(text);
        return answer;
    }
    // kdialog's names come one per line, each trimmed, split from the raw output.
    if (tool == PickerTool::kdialog) return split_trimmed(output, '\n');
    std::size_t begin = 0;
    // Example: "/a/x//b/y\n" becomes "/a/x//b/y", then "/a/x" and "/b/y"; end > begin skips empty
    // pieces, such as those from a separator at either end.
    while (begin <= text.size()) {
        std::size_t end = text.find(ZENITY_SEPARATOR, begin);
        if (end == std::string_view::npos) end = text.size();
        if (end > begin) answer.emplace_back(text.substr(begin, end - begin));
        begin = end + ZENITY_SEPARATOR.size();
    }
    return answer;
}

// A #rrggbb answer is only lowercased. Otherwise rgb(r, g, b) or rgba(r, g, b, a) becomes hex with
// alpha ignored, and anything else gives "". Example: "rgba(300, 0, 12, 0.5)" gives "#ff000c".
std::string normalize_linux_color_output(std::string_view text) {
    const std::string value = trim(text);
    if (valid_hex_color(value)) return to_lower(value);
    static const std::regex rgb(R"(^rgba?\((\d+),\s*(\d+),\s*(\d+)(,\s*[^)]*)?\)$)", std::regex::icase);
    std::smatch match;
    if (!std::regex_match(value, match, rgb)) return "";
    std::string out = "#";
    for (int i = 1; i <= 3; ++i) {
        // Long digit runs are clamped like any other value above 255.
        const std::string digits = match[i].str();
        // Leading zeros are dropped first, so "0007" counts as one digit. More than three
        // remaining digits mean at least 1000 and go straight to 255 without calling stoi. All
        // zeros give 0.
        const std::size_t first = digits.find_first_not_of('0');
        const int channel = first == std::string::npos ? 0
                            : digits.size() - first > 3 ? 255
                                                        : std::min(255, std::stoi(digits.substr(first)));
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", channel);
        out += hex;
    }
    return out;
}

std::string normalize_picker_color(std::string_view text, std::string_view fallback) {
    const std::string value = trim(text);
    // The fallback is lowercased but not checked.
    return to_lower(valid_hex_color(value) ? std::string_view(value) : fallback);
}

bool linux_native_picker_available(const PickerOptions& options) {
    if (options.system != DesktopSystem::unix_like) return false;
    return options.installed("zenity") || options.installed("kdialog");
}

// zenity is tried before kdialog, and an uninstalled tool is skipped. A run that could not start
// ends the search, and zenity's cancel status also ends it with no answer. Any other non-zero exit
// moves on to kdialog.
std::vector<std::string> run_native_picker(const PickerRequest& request, const PickerOptions& options) {
    if (options.system != DesktopSystem::unix_like) return {};
    for (const PickerTool tool : {PickerTool::zenity, PickerTool::kdialog}) {
        if (!options.installed(tool == PickerTool::zenity ? "zenity" : "kdialog")) continue;
        const ToolRun run = options.run(picker_argv(tool, request), options.timeout);
        if (!run.ran) return {};
        if (run.exit_code == 0) return parse_picker_answer(tool, request.kind, run.text);
        if (tool == PickerTool::zenity && run.exit_code == ZENITY_CANCEL_STATUS) return {};
    }
    return {};
}

std::string native_linux_choose_directory(const std::string& title, const fs::path& start,
                                          const PickerOptions& options) {
    if (options.system != DesktopSystem::unix_like) return "";
    PickerRequest request{PickerKind::folder, title, start_folder(start), {}, {}};
    const auto answer = run_native_picker(request, options);
    return answer.empty() ? "" : answer.front();
}

std::vector<std::string> native_linux_choose_file(const std::string& title, bool multiple, const fs::path& start,
                                                  const FileFilters& filters, const PickerOptions& options) {
    if (options.system != DesktopSystem::unix_like) return {};
    PickerRequest request{multiple ? PickerKind::open_many : PickerKind::open_one, title, start_folder(start), filters,
                          {}};
    return run_native_picker(request, options);
}

std::string native_linux_save_file(const std::string& title, const fs::path& start_path,
                                   const PickerOptions& options) {
    if (options.system != DesktopSystem::unix_like) return "";
    // Without a start path, the dialog proposes presets.json in the application's root folder.
    const fs::path start = start_path.empty() ? app_root_dir() / "presets.json" : start_path;
    PickerRequest request{PickerKind::save, title, start, {}, {}};
    const auto answer = run_native_picker(request, options);
    return answer.empty() ? "" : answer.front();
}

std::string native_linux_choose_color(const std::string& title, const std::string& initial,
                                      const PickerOptions& options) {
    if (options.system != DesktopSystem::unix_like) return "";
    PickerRequest request{PickerKind::color, title, {}, {}, initial};
    const auto answer = run_native_picker(request, options);
    return answer.empty() ? "" : answer.front();
}

std::string apply_default_extension(const std::string& chosen, std::string_view default_extension,
                                    const ConfirmOverwrite& confirm) {
    // Example: "report" with "json" becomes "report.json", and "data.JSON" is kept, as the match
    // ignores case. "photo.png" becomes "photo.json", since replace_extension swaps the last
    // extension rather than appending.
    if (chosen.empty() || default_extension.empty()) return chosen;
    std::string extension(default_extension);
    if (extension.front() != '.') extension.insert(extension.begin(), '.');
    if (ends_with_ignoring_case(chosen, extension)) return chosen;
    fs::path rewritten(chosen);
    rewritten.replace_extension(extension);
    std::error_code error;
    // The rewritten name is a different file from the one chosen in the dialog. If it exists, or
    // is a symlink even to nothing, confirm must agree; with no confirm or on refusal the answer
    // is "".
    if (fs::exists(rewritten, error) || fs::is_symlink(rewritten, error)) {
        if (!confirm || !confirm(rewritten)) return "";
    }
    return rewritten.string();
}

std::string linux_choose_save_file(const std::string& title, const std::string& initial_name,
                                   std::string_view default_extension, const ConfirmOverwrite& confirm,
                                   const PickerOptions& options) {
    // Without an initial name, "export" plus the extension is proposed in the application's root
    // folder, for example "export.csv" for ".csv".
    const std::string name = initial_name.empty() ? "export" + std::string(default_extension) : initial_name;
    const std::string chosen = native_linux_save_file(title, app_root_dir() / name, options);
    return apply_default_extension(chosen, default_extension, confirm);
}

}  // namespace corvanta
