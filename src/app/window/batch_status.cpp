#include "app/window/batch_status.hpp"

#include <algorithm>

#include "app/fields.hpp"
#include "constants.hpp"
#include "text.hpp"

namespace corvanta {

void StatusQueue::put(StatusMessage message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

bool StatusQueue::take(StatusMessage& out) {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return false;
    out = std::move(messages_.front());
    messages_.pop_front();
    return true;
}

bool StatusQueue::empty() const {
    std::lock_guard lock(mutex_);
    return messages_.empty();
}

std::string_view media_type_of(const std::string& path) {
    if (is_audio_file(path)) return "Audio";
    if (is_video_file(path)) return "Video";
    return "Image";
}

std::string stage_title(std::string_view stage) { return title_case(stage, is_locale_letter); }

FinishedFigures finished_figures(int done, int total, double elapsed_seconds) {
    FinishedFigures f;
    const double elapsed = std::max(elapsed_seconds, 0.001);
    f.speed = done / elapsed;
    f.remaining = f.speed == 0.0 ? 0.0 : std::max(0.0, (total - done) / f.speed);
    f.percent = total == 0 ? 0.0 : static_cast<double>(done) / total * 100.0;
    return f;
}

LiveFigures live_figures(int total, int done_files, double file_fraction, double shown_percent) {
    LiveFigures f;
    total = std::max(total, 0);
    f.shown = std::clamp(done_files, 0, total);
    if (total > 0) {
        const double completed =
            std::clamp(f.shown + std::clamp(file_fraction, 0.0, 1.0), 0.0, static_cast<double>(total));
        f.percent = completed / total * 100.0;
    }
    f.percent = std::clamp(std::max(f.percent, shown_percent), 0.0, 100.0);
    return f;
}

std::string build_processing_status_text(const Translate& t, int done, int total, double percent, double speed,
                                         double remaining, const std::string& media_type,
                                         const std::string& current_file) {
    return fill_fields(t("Processing {done} of {total} ({percent:.0f}%) | {speed:.2f} files/s | ETA "
                         "{remaining:.1f}s | {media_type}: {current_file}"),
                       {{"done", done},
                        {"total", total},
                        {"percent", percent},
                        {"speed", speed},
                        {"remaining", remaining},
                        {"media_type", media_type},
                        {"current_file", current_file}});
}

std::string build_processing_live_status_text(const Translate& t, int done, int total, double percent,
                                              double elapsed, const std::string& media_type,
                                              const std::string& current_file, const std::string& stage,
                                              double file_percent) {
    if (stage.empty()) {
        return fill_fields(
            t("Processing {done} of {total} ({percent:.0f}%) | Elapsed {elapsed:.1f}s | {media_type}: {current_file}"),
            {{"done", done},
             {"total", total},
             {"percent", percent},
             {"elapsed", elapsed},
             {"media_type", media_type},
             {"current_file", current_file}});
    }
    return fill_fields(t("Processing {done} of {total} ({percent:.0f}%) | Elapsed {elapsed:.1f}s | {stage} "
                         "{file_percent:.0f}% | {media_type}: {current_file}"),
                       {{"done", done},
                        {"total", total},
                        {"percent", percent},
                        {"elapsed", elapsed},
                        {"stage", stage},
                        {"file_percent", file_percent},
                        {"media_type", media_type},
                        {"current_file", current_file}});
}

BatchCounts count_results(const std::vector<FileJobResult>& results) {
    BatchCounts c;
    for (const FileJobResult& r : results) {
        // Each file counts once, under what happened to it.
        const bool skipped = r.message.rfind("Skipped", 0) == 0;
        if (r.success && skipped) {
            ++c.skipped;
        } else if (r.success) {
            ++c.success;
        } else if (r.message == MSG_CANCELLED) {
            ++c.cancelled;
        }
    }
    c.failed = static_cast<int>(results.size()) - c.success - c.skipped - c.cancelled;
    return c;
}

std::string summary_text(const Translate& t, const BatchCounts& counts, const std::string& output,
                         bool with_cancelled) {
    std::vector<std::pair<std::string, std::string>> lines = {
        {t("Processed"), std::to_string(counts.success)},
        {t("Skipped"), std::to_string(counts.skipped)},
    };
    if (with_cancelled) lines.emplace_back(t("Cancelled"), std::to_string(counts.cancelled));
    lines.emplace_back(t("Failed"), std::to_string(counts.failed));
    lines.emplace_back(t("Output"), output.empty() ? std::string("-") : output);
    std::string text;
    for (const auto& [label, value] : lines) {
        if (!text.empty()) text += "\n";
        text += label + ": " + value;
    }
    return text;
}

}  // namespace corvanta
