// CorvantaApp: the one main-window controller. It owns the application state
// for the life of the process: the state variables, the batch and automation
// fields, and the windows built on its root. Construct, use and destroy it on
// the UI thread; t() may be called from any thread. Construction throws
// TclError if the toolkit refuses a step.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/root_services.hpp"
#include "app/state_variables.hpp"
#include "app/translator.hpp"
#include "events.hpp"
#include "lang/option_vocabulary.hpp"
#include "models.hpp"
#include "services/preset_manager.hpp"
#include "tk/timer.hpp"
#include "tk/variable.hpp"

namespace corvanta {

namespace tk {
class Interp;
}

// Widget properties kept for translated widgets.
inline constexpr const char* SOURCE_TEXT_PROPERTY = "_corvanta_source_text";
inline constexpr const char* FULL_TEXT_PROPERTY = "_corvanta_full_text";

class CorvantaApp {
public:
    struct Options {
        TranslationProvider translations = &get_translations;
        unsigned reported_processors = std::thread::hardware_concurrency();
    };

    CorvantaApp(tk::Interp& interp, std::string root = ".");
    CorvantaApp(tk::Interp& interp, std::string root, Options options);
    ~CorvantaApp();
    CorvantaApp(const CorvantaApp&) = delete;
    CorvantaApp& operator=(const CorvantaApp&) = delete;

    // --- translation (t: any thread; everything else: UI thread) ---------------
    std::string t(std::string_view text) const;
    std::string localized_label(const OptionTable& table, std::string_view value,
                                std::string_view default_value) const;
    std::vector<std::string> localized_values(const OptionTable& table) const;
    std::string value_from_localized_display(const OptionTable& table, std::string_view shown,
                                             std::string_view default_value) const;
    // The display text of a stored value through the display operation of its table.
    std::string option_label_for_value(const OptionTable& table, std::string_view value) const;

    std::string mode_label_for_value(std::string_view value) const;
    std::vector<std::string> get_mode_values() const;
    std::string output_mode_label_for_value(std::string_view value) const;
    std::vector<std::string> get_output_mode_values() const;

    std::string get_conflict_mode_display(std::string_view value) const;
    std::vector<std::string> get_conflict_mode_values() const;
    std::string get_conflict_mode_from_display(std::string_view shown) const;
    std::string get_watermark_target_display(std::string_view value) const;
    std::vector<std::string> get_watermark_target_values() const;
    std::string get_watermark_target_from_display(std::string_view shown) const;
    std::string get_watermark_type_display(std::string_view value) const;
    std::vector<std::string> get_watermark_type_values() const;
    std::string get_watermark_type_from_display(std::string_view shown) const;
    std::string get_watermark_layout_display(std::string_view value) const;
    std::vector<std::string> get_watermark_layout_values() const;
    std::string get_watermark_layout_from_display(std::string_view shown) const;
    std::string get_watermark_position_display(std::string_view value) const;
    std::vector<std::string> get_watermark_position_values() const;
    std::string get_watermark_position_from_display(std::string_view shown) const;
    std::string get_background_fill_mode_display(std::string_view value) const;
    std::vector<std::string> get_background_fill_mode_values() const;
    std::string get_background_fill_mode_from_display(std::string_view shown) const;
    std::string get_resize_mode_display(std::string_view value) const;
    std::vector<std::string> get_resize_mode_values() const;
    std::string get_resize_mode_from_display(std::string_view shown) const;
    std::string get_crop_ratio_display(std::string_view value) const;
    std::vector<std::string> get_crop_ratio_values() const;
    std::string get_crop_ratio_from_display(std::string_view shown) const;
    std::string get_video_quality_display(std::string_view value) const;
    std::vector<std::string> get_video_quality_values() const;
    std::string get_video_quality_from_display(std::string_view shown) const;
    std::string get_video_fps_display(std::string_view value) const;
    std::vector<std::string> get_video_fps_values() const;
    std::string get_video_fps_from_display(std::string_view shown) const;
    std::string get_video_resolution_display(std::string_view value) const;
    std::vector<std::string> get_video_resolution_values() const;
    std::string get_video_resolution_from_display(std::string_view shown) const;
    std::string get_video_aspect_ratio_display(std::string_view value) const;
    std::vector<std::string> get_video_aspect_ratio_values() const;
    std::string get_video_aspect_ratio_from_display(std::string_view shown) const;
    std::string get_video_source_strategy_display(std::string_view value) const;
    std::vector<std::string> get_video_source_strategy_values() const;
    std::string get_video_source_strategy_from_display(std::string_view shown) const;
    std::string get_media_type_display(std::string_view value) const;
    std::vector<std::string> get_media_type_values() const;
    std::string get_media_type_from_display(std::string_view shown) const;
    std::string get_image_effect_display(std::string_view value) const;
    std::vector<std::string> get_image_effect_values() const;
    std::string get_image_effect_from_display(std::string_view shown) const;
    std::string get_audio_mode_display(std::string_view value) const;
    std::vector<std::string> get_audio_mode_values() const;
    std::string get_audio_mode_from_display(std::string_view shown) const;
    std::string get_audio_loop_mode_display(std::string_view value) const;
    std::vector<std::string> get_audio_loop_mode_values() const;
    std::string get_audio_loop_mode_from_display(std::string_view shown) const;
    std::string get_subtitle_output_display(std::string_view value) const;
    std::vector<std::string> get_subtitle_output_values() const;
    std::string get_subtitle_output_from_display(std::string_view shown) const;
    std::string get_subtitle_audio_filter_display(std::string_view value) const;
    std::vector<std::string> get_subtitle_audio_filter_values() const;
    std::string get_subtitle_audio_filter_from_display(std::string_view shown) const;
    std::string get_subtitle_music_handling_display(std::string_view value) const;
    std::vector<std::string> get_subtitle_music_handling_values() const;
    std::string get_subtitle_music_handling_from_display(std::string_view shown) const;
    std::string get_subtitle_position_display(std::string_view value) const;
    std::vector<std::string> get_subtitle_position_values() const;
    std::string get_subtitle_position_from_display(std::string_view shown) const;
    std::string get_frame_mode_display(std::string_view value) const;
    std::vector<std::string> get_frame_mode_values() const;
    std::string get_frame_mode_from_display(std::string_view shown) const;
    std::string get_source_mode_display(std::string_view value) const;
    std::vector<std::string> get_source_mode_values() const;
    std::string get_source_mode_from_display(std::string_view shown) const;
    std::string get_theme_display(std::string_view value) const;
    std::vector<std::string> get_theme_values() const;
    std::string get_theme_from_display(std::string_view shown) const;
    std::string get_ffmpeg_mode_display(std::string_view value) const;
    std::vector<std::string> get_ffmpeg_mode_values() const;
    std::string get_ffmpeg_mode_from_display(std::string_view shown) const;
    std::string get_logging_level_display(std::string_view value) const;
    std::vector<std::string> get_logging_level_values() const;
    std::string get_logging_level_from_display(std::string_view shown) const;
    std::string get_log_path_mode_display(std::string_view value) const;
    std::vector<std::string> get_log_path_mode_values() const;
    std::string get_log_path_mode_from_display(std::string_view shown) const;
    std::string get_language_display(std::string_view code) const;
    std::vector<std::string> get_language_values() const;
    std::string get_language_from_display(std::string_view shown) const;
    std::string get_subtitle_language_display(std::string_view code) const;
    std::vector<std::string> get_ui_language_codes() const;

    // Translates every widget text under the root that was created in English.
    void apply_language_to_widgets();

    // --- window ------------------------------------------------------------------
    static std::pair<int, int> get_root_min_window_size();
    void configure_style();
    void apply_saved_or_default_window_geometry();
    void schedule_button_overflow_refresh(const std::string& path, int delay_ms);
    void schedule_label_overflow_refresh(const std::string& path, const std::string& text, int delay_ms);

    // --- fields --------------------------------------------------------------------
    tk::Interp& interp;
    std::string root;

private:
    Translator translator_;

public:
    // The preset store of the process, shared with the preset dialog and the automation worker.
    std::shared_ptr<PresetManager> preset_manager;
    std::unique_ptr<StateVariables> vars;
    std::shared_ptr<RootServices> root_services;

    // Batch run.
    std::vector<std::filesystem::path> files;
    std::vector<FileJobResult> failed_results;
    std::vector<FileJobResult> processing_results;
    std::thread processing_thread;
    CancelEventPtr batch_cancel_event = std::make_shared<CancelEvent>();
    std::string current_output_dir;
    double processing_started_at = 0.0;
    std::string processing_current_file = "-";
    std::string processing_current_media_type = "Waiting";
    std::string processing_current_stage;
    double processing_current_file_percent = 0.0;
    int processing_total_files = 0;
    int processing_done_files = 0;
    int processing_display_index = 0;
    tk::Timer _processing_status_after_id;

    // Queue panel.
    std::string queue_import_notice;
    tk::Timer _queue_notice_after_id;
    tk::Timer _queue_count_flash_after_id;

    // Automation.
    std::mutex automation_lock;
    CancelEventPtr automation_stop = std::make_shared<CancelEvent>();
    std::thread automation_thread;

    // Layout and pointer.
    std::string _layout_mode = "two_col";
    tk::Timer _notebook_resize_after_id;
    int _single_col_notebook_height = 0;
    int _two_col_notebook_height = 0;
    double darwin_wheel_accumulator = 0.0;
    std::string _toggle_icon_color;

    // Form bookkeeping.
    bool _syncing_subtitle_language = false;
    bool _syncing_audio_mode = false;

    // Tray and closing.
    bool _tray_warning_shown = false;
    bool _is_closing = false;

private:
    void translate_widget_tree(const std::string& path);

    tk::TraceHandle language_trace_;
    tk::Timer geometry_timer_;
    std::vector<tk::Timer> refit_timers_;
};

}  // namespace corvanta
