// What the batch thread tells the window: status messages on a thread-safe
// queue (any number of producers, the UI thread the one consumer), and the
// pure texts and figures of the status line and the summary (any thread).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"

namespace corvanta {

enum class StatusKind { status, started, file_progress, progress, done };

// One report of a batch; batch_id names the start that made it.
struct StatusMessage {
    StatusKind kind = StatusKind::status;
    std::uint64_t batch_id = 0;
    std::string text;  // status
    std::string path;  // started, file_progress
    int index = 0;     // started, file_progress: 0-based position in the batch
    int total = 0;     // started, file_progress, progress
    int done = 0;      // progress
    std::string stage; // file_progress
    double fraction = 0.0;
    FileJobResult result;               // progress
    std::vector<FileJobResult> results; // done
};

class StatusQueue {
public:
    // Any thread.
    void put(StatusMessage message);
    // The oldest message; false when there is none. UI thread.
    bool take(StatusMessage& out);
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<StatusMessage> messages_;
};

using Translate = std::function<std::string(std::string_view)>;

// "Audio", "Video" or "Image" (English; audio is tested first).
std::string_view media_type_of(const std::string& path);
// "burn subtitles" -> "Burn Subtitles".
std::string stage_title(std::string_view stage);

struct FinishedFigures {
    double speed = 0.0;      // files per second
    double remaining = 0.0;  // seconds
    double percent = 0.0;
};
FinishedFigures finished_figures(int done, int total, double elapsed_seconds);

// The live line counts finished files. Parallel workers report their files in
// any order, so the running file's fraction only ever adds to the finished
// ones, and the percentage never drops below the one shown before.
struct LiveFigures {
    int shown = 0;
    double percent = 0.0;
};
LiveFigures live_figures(int total, int done_files, double file_fraction, double shown_percent);

std::string build_processing_status_text(const Translate& t, int done, int total, double percent, double speed,
                                         double remaining, const std::string& media_type,
                                         const std::string& current_file);
std::string build_processing_live_status_text(const Translate& t, int done, int total, double percent,
                                              double elapsed, const std::string& media_type,
                                              const std::string& current_file, const std::string& stage,
                                              double file_percent);

struct BatchCounts {
    int success = 0;  // files processed (written), skipped ones not included
    int skipped = 0;
    int cancelled = 0;
    int failed = 0;
};
BatchCounts count_results(const std::vector<FileJobResult>& results);
// The summary lines; the Cancelled line only when asked for.
std::string summary_text(const Translate& t, const BatchCounts& counts, const std::string& output,
                         bool with_cancelled);

}  // namespace corvanta
