/*
 * Holds the help topics behind the "?" buttons as constant tables of typed lines, and turns a
 * topic into display text. Each topic's lines sit in a constexpr array, except Video Export, which
 * is built once from the label tables. topics() gathers all 21 topics into a function-local
 * static, so the spans and pointers it hands out stay valid for the rest of the run.
 * compose_help_text passes each line through the caller's translator (skipped for a fixed
 * sentence), then applies the line's fill function, prefixes bullets and joins the results with
 * line feeds. Lookups are linear searches by builder name or by title.
 */
#include "app/settings/help_texts.hpp"

#include <array>
#include <vector>

#include "app/fields.hpp"
#include "lang/option_vocabulary.hpp"
#include "processors/image/save_formats.hpp"

namespace corvanta::help {

namespace {

// Shorthands for the three text-bearing line kinds. The text is held as a view, and here each one
// points at a string literal.
constexpr HelpLine H(std::string_view text) { return {LineKind::heading, text}; }
constexpr HelpLine P(std::string_view text) { return {LineKind::plain, text}; }
constexpr HelpLine B(std::string_view text) { return {LineKind::bullet, text}; }
// A blank line has no text, and compose_help_text emits an empty string for it without calling the
// translator.
constexpr HelpLine BLANK{LineKind::blank, {}};

// "{formats}" and "{last}": the page's conversion choices in their order, all
// but the last joined by ", ", and the last.
std::string with_format_choices(std::string translated) {
    // Starts empty so the first name gets no leading separator.
    std::string formats;
    // The final choice is kept apart so the sentence can read "..., and X". Because the index is
    // size minus one, the table must hold at least one choice.
    const std::size_t last = IMAGE_FORMAT_CHOICES.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        // The keep-source entry has its own bullet, so it is left out of the list. Example: for
        // choices [keep, A, B, C], last is 3, the loop sees keep, A and B and builds "A, B", and
        // the line reads "A, B, and C convert to that format."
        if (IMAGE_FORMAT_CHOICES[i] == KEEP_SOURCE_FORMAT) continue;
        if (!formats.empty()) formats += ", ";
        formats += IMAGE_FORMAT_CHOICES[i];
    }
    // Fields are filled after translation, so a translated sentence must keep the {formats} and
    // {last} placeholders or they are not replaced.
    return fill_fields(translated, {{"formats", formats}, {"last", IMAGE_FORMAT_CHOICES[last]}});
}

// The workflow guide, which gets an explicit 760 by 560 window in topics(). Its numbered steps are
// plain lines, so they get no "- " prefix. Every English sentence here is also its translation
// key, so rewording one changes the key it is looked up by.
constexpr std::array WORKFLOWS{
    P("Workflow Overview"),
    BLANK,
    H("Corvanta tab"),
    P("1. Define file processing mode and selector pattern."),
    P("2. Choose output location and existing-file behavior."),
    P("3. Configure rename on export."),
    P("4. Configure watermark and where it should be applied."),
    P("5. Run compatibility check before large batches."),
    BLANK,
    H("Image Options tab"),
    P("1. Resize."),
    P("2. Crop ratio."),
    P("3. Auto color or AI upscale."),
    P("4. Background removal."),
    P("5. Save in target format with compression settings."),
    P("6. Write metadata."),
    BLANK,
    H("Video Options tab"),
    P("1. Export video with format, resolution, bitrate, trim, and soundtrack control."),
    P("2. Use Source Composition to prepend, append, or replace visible media with video or image clips."),
    P("3. Queue audio files directly and convert them to MP4 with image or video artwork."),
    P("4. Generate subtitles and optionally burn them into the export."),
    P("5. Extract frames as a separate step."),
    P("6. Extract audio as a separate step."),
    BLANK,
    H("Notes"),
    B("Metadata is written after the exported image file is saved."),
    B("Watermark is applied near the end of export processing for the selected target media."),
    B("Replace source with Match source length is the main audio-to-video workflow."),
    B("When Mute audio or Add audio changes the final soundtrack, subtitle transcription uses the exported media "
      "instead of the original source."),
};

// Batch queue topic: heading plus bullets, reached through its builder name or its title.
constexpr std::array BATCH_QUEUE{
    H("Batch Queue"),
    B("Add files or folders to prepare a batch."),
    B("Supported input types are images, audio, and video."),
    B("Image files use Image Options."),
    B("Audio and video files use Video Options."),
    B("Drag and drop is available."),
    B("Top actions let you add files, add folders, and analyze the queue."),
    B("Queue row actions let you reorder, remove, or clear queued files."),
    B("Processing actions let you review exports and retry failed files."),
};

// The queue table topic, titled "Queue". Its header and mouse actions are split into separate
// headed groups with a blank line between them.
constexpr std::array QUEUED_FILES{
    H("Queue"),
    B("Shows files selected by mode and pattern filters."),
    B("List updates live when queue or options change."),
    BLANK,
    H("Header actions"),
    B("Eye opens selected file in the system default app."),
    B("Up and down arrows reorder the selected queue entry."),
    B("Single trash removes selected rows."),
    B("Double trash clears the full queue."),
    BLANK,
    H("Mouse actions"),
    B("Shift or Ctrl can select multiple queue entries."),
    B("Left double-click opens selected file."),
    B("Left-click on empty space clears the selection."),
    B("Right-click opens actions for selected rows."),
};

// Processing status topic. Its blank lines become empty lines in the joined text and are never
// translated.
constexpr std::array PROCESSING_STATUS{
    P("Processing Status lists per-file results with size before and after plus notes."),
    P("The Processed at column shows the timestamp when each file finished processing."),
    BLANK,
    H("Header actions"),
    B("Eye opens selected file in the system default app."),
    B("Single trash removes selected rows."),
    B("Double trash clears this table without clearing the queue."),
    B("Retry reloads failed files into the queue and starts processing again."),
    BLANK,
    H("Mouse actions"),
    B("Left double-click opens selected file."),
    B("Left-click on empty space clears the selection."),
    B("Right-click opens actions for selected rows."),
};

// Automation topic; two plain sentences, then headed groups of bullets.
constexpr std::array AUTOMATION{
    P("Automations watch folders continuously and run a selected preset when new files appear."),
    P("Execution is always single-threaded per automation run."),
    BLANK,
    H("Header actions"),
    B("Gear opens Automation Rules."),
    BLANK,
    H("Table actions"),
    B("Double-click a rule row to open Automation Rules with that rule preselected."),
};

// File processing topic; each heading groups the bullets for one control.
constexpr std::array FILE_PROCESSING{
    H("Process files"),
    B("All processes both images and videos in the queue."),
    B("Images processes only image files, and video files are skipped."),
    B("Videos processes only video files, and image files are skipped."),
    B("Custom pattern uses selector pattern rules against filenames."),
    BLANK,
    H("Selector pattern"),
    B("Supports wildcard patterns, comma separated."),
    B("Examples: *.jpg,*.png,img_*.png"),
    B("Pattern matching is case-insensitive."),
    BLANK,
    H("Recursive"),
    B("Enabled scans selected folders including all subfolders."),
    B("Disabled scans only the selected folder level."),
    BLANK,
    H("Keep folders"),
    B("Keeps relative input subfolder layout inside export output."),
};

// Output control topic, one headed group per output location mode, followed by the existing-file
// modes.
constexpr std::array OUTPUT_CONTROL{
    H("Same folder"),
    B("Saves output next to source files."),
    BLANK,
    H("New export folder"),
    B("Creates a timestamped export folder."),
    B("Recommended default to protect originals."),
    BLANK,
    H("Preset folder"),
    B("Saves output into a folder named after the loaded preset."),
    B("Useful for one preset per run separation."),
    BLANK,
    H("Custom path"),
    B("Saves output to the manually selected folder."),
    BLANK,
    H("Existing file handling"),
    B("Overwrite existing replaces existing output files."),
    B("Skip existing leaves existing files unchanged."),
    B("Auto-rename new file keeps both by auto-renaming the new output."),
};

// None of these lines has a fill function, so the brace tokens and the example pattern are shown
// literally, after translation, rather than replaced.
constexpr std::array RENAME{
    P("Renames generated output files only, not source files."),
    BLANK,
    H("Available tokens"),
    P("{number} {stem} {ext} {date} {folder} {width} {height} {duration}"),
    BLANK,
    H("Example"),
    P("Pattern: product_{folder}_{stem}_{number:04d}_{date}"),
    P("Input: IMG_0023.JPG in folder summer"),
    P("Output: product_summer_IMG_0023_0001_2026-03-05.jpg"),
    BLANK,
    P("Use start number and step to control numbering sequence."),
};

// Watermark topic: one plain sentence followed only by bullets, so every line after the first gets
// the "- " prefix.
constexpr std::array WATERMARK{
    P("Adds a watermark to processed output."),
    B("Images only applies it to exported images."),
    B("Final videos only applies it to rendered video output, including audio-to-video exports."),
    B("Images + final videos applies it to both."),
    B("Text mode writes your text string."),
    B("Image mode overlays a selected logo file."),
    B("Text + Image combines both as one anchored watermark block."),
    B("Text font, text size, and text color apply to watermark text."),
    B("Stroke can be transparent or color for text edge contrast."),
    B("Background can be transparent or color."),
    B("Background padding controls inner spacing around watermark text."),
    B("Watermark scale controls relative logo size across different output sizes."),
    B("Text + Image layout controls where the text sits around the logo."),
    B("Padding sets the gap between text and image in pixels."),
    B("Position controls anchor location."),
    B("Opacity controls transparency."),
    B("Edge margin sets distance from the output edges."),
};

// A one-line topic; it still goes through translation and joining like the others.
constexpr std::array COMPATIBILITY{
    P("Runs a quick preflight check for likely issues such as unsupported format choices or missing prerequisites."),
};

// Resize and crop topic, all plain lines with no prefix.
constexpr std::array RESIZE{
    P("Resize changes dimensions by width, height, or percentage."),
    P("Maintain aspect ratio keeps original proportions."),
    P("Crop ratio applies center-crop to the selected aspect format."),
    P("These operations apply only to image files."),
};

// The third line is the only one in these tables with a fill function: its text is translated
// first, then with_format_choices inserts the format names.
constexpr std::array FORMAT_COMPRESSION{
    H("Target format"),
    B("original keeps the source image format."),
    HelpLine{LineKind::bullet, "{formats}, and {last} convert to that format.", with_format_choices},
    BLANK,
    H("Compression"),
    B("Quality controls output detail versus file size."),
    B("Lossless keeps visual fidelity where supported."),
    B("Target size is a best-effort limit and is not guaranteed for all formats."),
};

// Background removal topic, mixing plain lines and bullets under one heading.
constexpr std::array BACKGROUND_REMOVAL{
    P("Remove background uses ONNX Runtime on CPU to isolate the subject."),
    P("Model selection is in Settings."),
    H("Apply background"),
    B("Transparent keeps alpha where supported by the target format."),
    B("Color composites onto a solid color background."),
    P("If JPG is selected, output is always flattened to RGB."),
    P("First use can take longer because the model is initialized."),
    P("If the ONNX model is not bundled, internet may be required once to download it."),
};

// Metadata topic with two headed groups.
constexpr std::array METADATA{
    H("Remove EXIF data"),
    B("Deletes metadata in processed output files."),
    BLANK,
    H("Write metadata"),
    B("Writes Author or Creator fields to supported output formats."),
    B("Existing metadata may be replaced or dropped depending on format support."),
};

// The quality profiles and the resolution presets are listed from their label tables.
std::vector<HelpLine> video_export_lines() {
    // Built at run time rather than as a constexpr array, because some bullets come from the
    // quality and resolution label tables. topics() calls it once and keeps the result.
    std::vector<HelpLine> lines = {P("Target format controls output format."),
                                   P("Optimize video selects a bitrate profile.")};
    // Every quality profile becomes a bullet, in table order, using its label as both text and
    // translation key.
    for (const OptionLabel& profile : VIDEO_QUALITY_LABELS.entries) lines.push_back(B(profile.label));
    lines.insert(lines.end(), {
        BLANK,
        P("Bitrate profile is calculated from profile, resolution preset, and aspect ratio."),
        P("Higher resolution generally receives a higher target bitrate."),
        BLANK,
        H("Resolution preset"),
        B("Original keeps source resolution."),
    });
    for (const OptionLabel& preset : VIDEO_RESOLUTION_LABELS.entries) {
        // Every resolution preset except the one whose value equals the table's default gets a
        // bullet. The hand-written "Original" bullet above comes before them.
        if (preset.value != VIDEO_RESOLUTION_LABELS.default_value) lines.push_back(B(preset.label));
    }
    lines.insert(lines.end(), {
        BLANK,
        H("Frame rate"),
        B("30 FPS is the recommended default for most social exports."),
        B("60 FPS gives smoother motion with larger files."),
        BLANK,
        H("Aspect ratio"),
        B("Original keeps the preset base ratio."),
        B("9:16, 4:5, 1:1, and others reshape output from the selected resolution."),
        B("Example: 4K + 9:16 = 2160x3840."),
        BLANK,
        H("Important"),
        B("Low, Medium, and High are quality profiles, not fixed global kbps numbers."),
        B("Resolution preset and aspect ratio control output dimensions."),
        B("Use both together for predictable exports."),
    });
    // The caller stores this vector in a static, so the topic's span into it never dangles.
    return lines;
}

// Source composition topic, including the audio-input steps as bullets.
constexpr std::array SOURCE_COMPOSITION{
    P("Use one composition mode to add intro or outro clips or replace the visible source."),
    B("Append adds a clip after the main source."),
    B("Prepend adds a clip before the main source."),
    B("Prepend + Append does both."),
    B("Replace source swaps the visible source with a video or image clip."),
    BLANK,
    H("Audio input workflow"),
    B("Add an audio file to the batch queue."),
    B("Choose Replace source."),
    B("Select an image or video file."),
    B("Replacement always follows source or audio length."),
    B("Use Trim video to shorten the final output."),
    B("Image clips can use simple pan, zoom, and rotate effects."),
};

// Registered in topics() with an empty builder and fixed_sentence set. compose hands it over
// untranslated, and find_help_topic_by_builder can never return it, so it is reached only by its
// title.
constexpr std::array TRIM{
    P("Trim video removes content from start and/or end during export."),
};

// Audio topic, four plain sentences.
constexpr std::array AUDIO{
    P("Extract audio exports a separate audio-only file from the current composed or trimmed video before audio mode "
      "is applied."),
    P("Audio mode controls whether source audio is kept, muted, or replaced by an added track."),
    P("Replace with added audio overrides the active soundtrack with an external file."),
    P("Loop repeats added audio until video ends; otherwise it plays once."),
};

// Subtitles topic. Headings and bullets sit with no blank lines between the groups.
constexpr std::array SUBTITLES{
    H("Output mode"),
    B("Sidecar SRT writes a separate .srt file next to the export."),
    B("Burn into video overlays subtitles onto the video output."),
    B("Both writes the SRT and burns subtitles into the export."),
    P("Subtitle burn-in is applied after the exported video file is created."),
    H("Speech filter"),
    B("Off keeps the original audio and disables Whisper VAD."),
    B("VAD only uses the Silero VAD model that the app downloads beside the speech models."),
    B("VAD tries to keep speech and suppress silence, noise, or music-only regions."),
    B("Speech focus uses Silero VAD plus lighter speech-focused preprocessing."),
    B("Aggressive speech uses stricter Silero VAD plus stronger speech-focused preprocessing."),
    B("For full songs or very music-heavy sources, Off often works better."),
    H("Music handling"),
    B("Keep raw transcript leaves weak segments untouched."),
    B("Replace weak with [Music] swaps weak music-heavy segments with a [Music] tag."),
    B("Skip weak or music segments removes them from the subtitle file."),
    H("Language"),
    B("Pick one of the common languages below."),
    B("For another language, enter a language code such as en below."),
    H("Burn style"),
    B("Text color sets subtitle text color."),
    B("Stroke can be transparent or color."),
    B("Background can be transparent or color."),
    B("Background padding controls box thickness around subtitle text."),
    P("Model selection is in Settings."),
};

// Frames topic, two plain sentences.
constexpr std::array FRAMES{
    P("Extract frames creates still images as a separate step."),
    P("Frame mode selects thumbnail, periodic frames, or full image sequence behavior."),
};

// The longest topic, shown in a 660 by 480 window set in topics(). Its lines are translated one by
// one like any other topic's.
constexpr std::array SETTINGS{
    H("Language"),
    B("Changes the app language."),
    BLANK,
    H("FFmpeg mode"),
    B("Bundled uses the integrated FFmpeg."),
    B("System uses FFmpeg from PATH."),
    B("Custom uses the selected executable."),
    BLANK,
    H("Startup and background"),
    B("Launch at system startup creates or removes an autostart entry."),
    B("Minimize to tray on close sends window close to the system tray instead of quitting."),
    B("Start in background mode launches the app hidden in the system tray."),
    BLANK,
    H("Logging"),
    B("Enable error log writes app activity to a log file."),
    B("Automation errors only logs automation failures."),
    B("Batch + automation errors only logs failed manual batches plus automation failures."),
    B("Errors + executions logs starts, finishes, cancellations, and errors for batches and automations."),
    B("Default writes to the app standard log file."),
    B("Custom lets you choose a different log folder."),
    BLANK,
    H("BG remover model"),
    B("u2net: default balanced general model."),
    B("u2net_human_seg: better for people and portraits."),
    B("isnet-general-use: good upgrade when you want cleaner edges on mixed subjects."),
    B("birefnet-general-lite: higher-quality general model, larger but still practical."),
    BLANK,
    H("Manual ONNX"),
    B("Switch source to Manual ONNX file."),
    B("Select any local .onnx background-removal model file yourself."),
    B("Model downloads: https://github.com/danielgatis/rembg/releases"),
    B("Credits: ONNX Runtime by Microsoft; U²-Net by Xuebin Qin et al.; IS-Net by Xuebin Qin et al.; BiRefNet by "
      "Peng Zheng et al."),
    BLANK,
    H("Subtitle model"),
    B("tiny: fastest option for quick tests and very clear short speech."),
    B("base: lightweight entry model for clean speech when speed matters more than accuracy."),
    B("small: recommended default for general spoken audio."),
    B("medium: better for harder speech, accents, and noisier audio."),
    B("large: broad high-accuracy large model, but slow."),
    B("large-v3: newer large model with very strong multilingual accuracy, but very heavy."),
    B("large-v3-turbo: faster large-v3 variant; a good option for difficult speech without full large-v3 cost."),
    B("Music and song lyrics can still perform poorly even with larger models."),
    B("VAD only uses the Silero VAD model that the app downloads beside the speech models."),
    B("Speech focus and Aggressive speech combine Silero VAD with extra audio preprocessing."),
    B("Music handling can tag weak segments as [Music] or drop them."),
    B("VAD tries to keep speech and suppress silence, noise, or music-only regions."),
    B("For full songs or very music-heavy sources, Off often works better."),
    B("Top subtitle language presets in the video tab are auto, en, de, es, fr, it, pt, pl, and ru."),
    B("For other languages, enter a language code such as en in the video tab."),
    B("Catalog downloads go into the app subtitle_generator folder."),
    B("Manual mode expects a local CTranslate2 model folder."),
    B("Six subtitle fonts are bundled with the app and are used even with external FFmpeg."),
    B("That makes the selected fonts more consistent across Linux, Windows, and macOS."),
    B("Models: https://huggingface.co/Systran"),
    B("Credits: speech is recognised by the app's own recognizer for Whisper models in the CTranslate2 folder format; the models are SYSTRAN's conversions."),
    BLANK,
    H("Audio-to-video"),
    B("Audio files can now be added directly to the batch queue."),
    B("Use Replace source plus an image or video file to build an MP4 from audio, artwork, and optional subtitles."),
};

// The count 21 must grow with each added topic. Fewer initialisers than the count would leave
// trailing default topics with an empty builder and title.
const std::array<HelpTopic, 21>& topics() {
    // Function-local statics are initialised once, on the first call, and that initialisation is
    // thread-safe in C++11 and later.
    static const std::vector<HelpLine> video_export = video_export_lines();
    // A width and height of 0 keep the help dialog role's size; only Workflows and Settings set
    // their own. This order is the order help_topics() returns.
    static const std::array<HelpTopic, 21> all{{
        {"build_workflow_overview_message", "Workflows", WORKFLOWS, 760, 560},
        {"build_batch_queue_help_message", "Batch Queue", BATCH_QUEUE},
        {"build_queued_files_help_message", "Queue", QUEUED_FILES},
        {"build_processing_status_help_message", "Processing Status", PROCESSING_STATUS},
        {"build_automation_help_message", "Automation", AUTOMATION},
        {"build_file_processing_help_message", "File Processing", FILE_PROCESSING},
        {"build_output_control_help_message", "Output Control", OUTPUT_CONTROL},
        {"build_rename_help_message", "Rename", RENAME},
        {"build_watermark_help_message", "Watermark", WATERMARK},
        {"build_compatibility_help_message", "Compatibility", COMPATIBILITY},
        {"build_resize_help_message", "Resize and Crop", RESIZE},
        {"build_format_compression_help_message", "Format and Compression", FORMAT_COMPRESSION},
        {"build_background_removal_help_message", "Background Removal", BACKGROUND_REMOVAL},
        {"build_metadata_help_message", "Metadata", METADATA},
        {"build_video_export_help_message", "Video Export", video_export},
        {"build_source_composition_help_message", "Source Composition", SOURCE_COMPOSITION},
        {"", "Trim", TRIM, 0, 0, true},
        {"build_audio_help_message", "Audio", AUDIO},
        {"build_subtitles_help_message", "Subtitles", SUBTITLES},
        {"build_frames_help_message", "Frames", FRAMES},
        {"build_settings_help_message", "Settings", SETTINGS, 660, 480},
    }};
    return all;
}

}  // namespace

std::string join_help_lines(std::span<const std::string> lines) {
    // Example: {"a", "", "b"} gives "a\n\nb", and an empty span gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// An empty std::function tests false, so without a translator the text comes back as written.
// compose_help_text relies on this for fixed sentences.
std::string help_heading(const Translate& t, std::string_view text) { return t ? t(text) : std::string(text); }

namespace {

std::string line_text(const Translate& t, const HelpLine& line) {
    // Translation comes first, so a fill function always works on the translated wording.
    std::string text = help_heading(t, line.text);
    return line.fill ? line.fill(std::move(text)) : text;
}

}  // namespace

std::string compose_help_text(const HelpTopic& topic, const Translate& t) {
    // An empty translator: help_heading then returns every line unchanged.
    const Translate none;
    const Translate& translate = topic.fixed_sentence ? none : t;
    std::vector<std::string> lines;
    // Each input line produces exactly one output string, blanks included.
    lines.reserve(topic.lines.size());
    for (const HelpLine& line : topic.lines) {
        switch (line.kind) {
        case LineKind::blank: lines.emplace_back(); break;
        // The prefix is added after translation, so it never becomes part of a translation key.
        case LineKind::bullet: lines.push_back("- " + line_text(translate, line)); break;
        case LineKind::heading:
        case LineKind::plain: lines.push_back(line_text(translate, line)); break;
        }
    }
    return join_help_lines(lines);
}

std::span<const HelpTopic> help_topics() { return topics(); }

const HelpTopic* find_help_topic_by_builder(std::string_view builder) {
    // An empty query returns nothing, so topics with an empty builder, such as Trim, are never
    // matched here.
    if (builder.empty()) return nullptr;
    for (const HelpTopic& topic : topics())
        if (topic.builder == builder) return &topic;
    return nullptr;
}

const HelpTopic* find_help_topic_by_title(std::string_view title) {
    // Titles are compared in their English form. The first topic with an equal title wins, and an
    // unknown title gives a null pointer.
    for (const HelpTopic& topic : topics())
        if (topic.title == title) return &topic;
    return nullptr;
}

}  // namespace corvanta::help
