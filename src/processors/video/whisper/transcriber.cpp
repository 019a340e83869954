#include "processors/video/whisper/transcriber.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>

#include "models.hpp"
#include "processors/video/whisper/audio.hpp"
#include "text.hpp"

namespace corvanta::whisper {

namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();
constexpr double SECONDS_PER_TOKEN = 0.02;  // one timestamp step
constexpr int FRAMES_PER_TOKEN = 2;         // mel frames per timestamp step

struct Hypothesis {
    std::vector<int> tokens;  // generated tokens, end-of-text not included
    double sum_logprob = 0.0;
    bool finished = false;
};

struct DecodeResult {
    std::vector<int> tokens;
    double sum_logprob = 0.0;
    double avg_logprob = 0.0;
    double no_speech_prob = 0.0;
    double temperature = 0.0;
    double compression_ratio = 0.0;
    std::string text;
};

void log_softmax(std::vector<float>& row) {
    float top = NEG_INF;
    for (float v : row) top = std::max(top, v);
    if (top == NEG_INF) return;
    double sum = 0.0;
    for (float v : row) sum += std::exp(double(v) - top);
    const float log_sum = static_cast<float>(top + std::log(sum));
    for (float& v : row) v -= log_sum;
}

// Applies the suppression and timestamp rules to one sequence's logits, then
// turns them into log probabilities.
class LogitFilter {
public:
    LogitFilter(const WhisperModel& model, const DecodeOptions& options) : model_(model) {
        const SpecialTokens& t = model.tokens();
        suppress_ = model.config().suppress_ids;
        for (int id : {t.transcribe, t.translate, t.sot, t.sot_prev, t.sot_lm, t.no_speech, t.no_timestamps})
            if (id >= 0) suppress_.push_back(id);
        suppress_begin_ = model.config().suppress_ids_begin;
        if (suppress_begin_.empty()) {
            if (t.space >= 0) suppress_begin_.push_back(t.space);
            suppress_begin_.push_back(t.eot);
        }
        max_initial_ = static_cast<int>(std::lround(options.max_initial_timestamp / SECONDS_PER_TOKEN));
    }

    // `row` holds raw logits on entry and log probabilities on return.
    void apply(std::vector<float>& row, const std::vector<int>& sampled) const {
        const SpecialTokens& t = model_.tokens();
        const int V = static_cast<int>(row.size());
        const int ts = t.timestamp_begin;
        auto suppress_range = [&](int from, int to) {
            for (int i = std::max(0, from); i < std::min(V, to); ++i) row[i] = NEG_INF;
        };
        for (int id : suppress_) row[id] = NEG_INF;
        const bool first = sampled.empty();
        if (first)
            for (int id : suppress_begin_) row[id] = NEG_INF;

        const std::size_t n = sampled.size();
        const bool last_ts = n >= 1 && sampled[n - 1] >= ts;
        const bool penultimate_ts = n < 2 || sampled[n - 2] >= ts;
        if (last_ts) {
            if (penultimate_ts)
                suppress_range(ts, V);  // a pair was just closed: text or the end must follow
            else
                suppress_range(0, t.eot);  // an opened pair must be closed by a timestamp
        }
        // Timestamps never go back; a closing one may repeat the opening one.
        for (std::size_t i = n; i-- > 0;) {
            if (sampled[i] >= ts) {
                const int limit = (last_ts && !penultimate_ts) ? sampled[i] : sampled[i] + 1;
                suppress_range(ts, limit);
                break;
            }
        }
        if (first) {
            suppress_range(0, ts);  // a window starts with a timestamp
            suppress_range(ts + max_initial_ + 1, V);
        }
        log_softmax(row);
        // When the timestamps together are likelier than any single text token, take a timestamp.
        float top_text = NEG_INF;
        for (int i = 0; i < ts; ++i) top_text = std::max(top_text, row[i]);
        float top_ts = NEG_INF;
        for (int i = ts; i < V; ++i) top_ts = std::max(top_ts, row[i]);
        if (top_ts > NEG_INF) {
            double sum = 0.0;
            for (int i = ts; i < V; ++i) sum += std::exp(double(row[i]) - top_ts);
            if (top_ts + std::log(sum) > top_text) {
                suppress_range(0, ts);
                log_softmax(row);
            }
        }
        // Never leave nothing to choose: the end of text stays possible.
        if (std::all_of(row.begin(), row.end(), [](float v) { return v == NEG_INF; })) row[t.eot] = 0.0f;
    }

private:
    const WhisperModel& model_;
    std::vector<int> suppress_;
    std::vector<int> suppress_begin_;
    int max_initial_ = 50;
};

// Tokens a window may generate after its prompt (half the decoder's positions at most).
int max_new_tokens(const Dims& dims, std::size_t prompt_size) {
    return std::min(dims.text_ctx / 2, dims.text_ctx - static_cast<int>(prompt_size) + 1);
}

std::vector<float> row_of(const std::vector<float>& logits, int index, int vocab) {
    return std::vector<float>(logits.begin() + std::ptrdiff_t(index) * vocab,
                              logits.begin() + std::ptrdiff_t(index + 1) * vocab);
}

double no_speech_probability(const WhisperModel& model, std::vector<float> sot_logits) {
    if (model.tokens().no_speech < 0) return 0.0;
    log_softmax(sot_logits);
    return std::exp(double(sot_logits[model.tokens().no_speech]));
}

// The reference's length-normalised score (length penalty 1); the end of text
// counts in the sum, not in the length.
double score_of(const Hypothesis& h) {
    if (h.tokens.empty()) return h.sum_logprob < 0.0 ? -std::numeric_limits<double>::infinity() : 0.0;
    return h.sum_logprob / static_cast<double>(h.tokens.size());
}

// Beam search as the reference decodes: each step ranks the 2 x beam_size
// likeliest continuations of all live beams; an end of text among the first
// beam_size finishes that hypothesis and its place goes to the next candidate
// beyond them that is not an end of text. The search stops when beam_size
// hypotheses have finished (or at the length limit, which finishes the first
// beam_size candidates), and the best normalised score wins. One beam is greedy.
Hypothesis beam_search(const WhisperModel& model, const LogitFilter& filter, const CrossCache& cross,
                       DecoderState start, std::vector<float> first_logits, int beam_size, int max_new) {
    const int V = model.dims().vocab;
    const int eot = model.tokens().eot;
    beam_size = std::max(1, beam_size);
    const int wanted = 2 * beam_size;
    struct Beam {
        Hypothesis hyp;
        DecoderState state;
        std::vector<float> logits;
    };
    struct Candidate {
        double score;
        int beam;
        int token;
    };
    std::vector<Beam> beams;
    beams.push_back({Hypothesis{}, std::move(start), std::move(first_logits)});
    std::vector<Hypothesis> finished;

    for (int step = 0; step < max_new && !beams.empty(); ++step) {
        const bool last_step = step + 1 == max_new;
        std::vector<Candidate> candidates;
        std::vector<int> order(V);
        for (std::size_t b = 0; b < beams.size(); ++b) {
            std::vector<float>& row = beams[b].logits;
            filter.apply(row, beams[b].hyp.tokens);
            std::iota(order.begin(), order.end(), 0);
            const int keep = std::min(V, wanted);
            std::partial_sort(order.begin(), order.begin() + keep, order.end(),
                              [&](int a, int c) { return row[a] > row[c] || (row[a] == row[c] && a < c); });
            for (int k = 0; k < keep; ++k)
                if (row[order[k]] != NEG_INF)
                    candidates.push_back({beams[b].hyp.sum_logprob + row[order[k]], int(b), order[k]});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& c) { return a.score > c.score; });
        if (int(candidates.size()) > wanted) candidates.resize(wanted);

        std::vector<const Candidate*> live;
        std::size_t spare = std::size_t(beam_size);  // next candidate that may take a finished one's place
        for (std::size_t k = 0; k < std::min(candidates.size(), std::size_t(beam_size)); ++k) {
            const Candidate& c = candidates[k];
            if (c.token != eot && !last_step) {
                live.push_back(&c);
                continue;
            }
            Hypothesis done = beams[c.beam].hyp;
            if (c.token != eot) done.tokens.push_back(c.token);
            done.sum_logprob = c.score;
            done.finished = true;
            finished.push_back(std::move(done));
            for (; spare < candidates.size(); ++spare)
                if (candidates[spare].token != eot) {
                    if (!last_step) live.push_back(&candidates[spare]);
                    ++spare;
                    break;
                }
        }
        if (last_step || int(finished.size()) >= beam_size || live.empty()) break;

        // A parent's cache moves to its last child and is copied for the others.
        std::vector<int> children(beams.size(), 0);
        for (const Candidate* c : live) ++children[c->beam];
        std::vector<Beam> next(live.size());
        std::vector<std::vector<int>> feed;
        std::vector<DecoderState*> states;
        for (std::size_t i = 0; i < live.size(); ++i) {
            const Candidate& c = *live[i];
            next[i].hyp = beams[c.beam].hyp;
            next[i].hyp.tokens.push_back(c.token);
            next[i].hyp.sum_logprob = c.score;
            next[i].state = --children[c.beam] == 0 ? std::move(beams[c.beam].state) : beams[c.beam].state;
            feed.push_back({c.token});
            states.push_back(&next[i].state);
        }
        const std::vector<float> logits = model.decode(feed, states, cross);
        for (std::size_t i = 0; i < next.size(); ++i) next[i].logits = row_of(logits, int(i), V);
        beams = std::move(next);
    }
    if (finished.empty())
        for (auto& b : beams) finished.push_back(std::move(b.hyp));
    if (finished.empty()) return Hypothesis{};
    // The first of equal scores: the reference sorts its finished ones best first.
    const Hypothesis* best = &finished.front();
    for (const Hypothesis& h : finished)
        if (score_of(h) > score_of(*best)) best = &h;
    return *best;
}

Hypothesis sample_best_of(const WhisperModel& model, const LogitFilter& filter, const CrossCache& cross,
                          const DecoderState& start, const std::vector<float>& first_logits, int best_of,
                          double temperature, int max_new, std::mt19937& random) {
    const int V = model.dims().vocab;
    const int eot = model.tokens().eot;
    const int count = std::max(1, best_of);
    std::vector<Hypothesis> hyps(count);
    std::vector<DecoderState> states(count, start);
    std::vector<std::vector<float>> logits(count, first_logits);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int step = 0; step < max_new; ++step) {
        std::vector<std::vector<int>> feed;
        std::vector<DecoderState*> live;
        std::vector<int> live_index;
        for (int i = 0; i < count; ++i) {
            if (hyps[i].finished) continue;
            std::vector<float> row = logits[i];
            filter.apply(row, hyps[i].tokens);
            // Sample from the tempered distribution; score with the plain one.
            std::vector<double> weights(V);
            double top = NEG_INF;
            for (int v = 0; v < V; ++v) top = std::max(top, double(row[v]));
            double total = 0.0;
            for (int v = 0; v < V; ++v) {
                weights[v] = row[v] == NEG_INF ? 0.0 : std::exp((row[v] - top) / temperature);
                total += weights[v];
            }
            double pick = uniform(random) * total;
            int token = eot;
            for (int v = 0; v < V; ++v) {
                if (weights[v] <= 0.0) continue;
                token = v;
                pick -= weights[v];
                if (pick <= 0.0) break;
            }
            hyps[i].sum_logprob += row[token];
            if (token == eot) {
                hyps[i].finished = true;
                continue;
            }
            hyps[i].tokens.push_back(token);
            if (step + 1 < max_new) {
                feed.push_back({token});
                live.push_back(&states[i]);
                live_index.push_back(i);
            }
        }
        if (feed.empty()) break;
        const std::vector<float> out = model.decode(feed, live, cross);
        for (std::size_t k = 0; k < live_index.size(); ++k) logits[live_index[k]] = row_of(out, int(k), V);
    }
    return *std::max_element(hyps.begin(), hyps.end(),
                             [](const Hypothesis& a, const Hypothesis& b) { return score_of(a) < score_of(b); });
}

std::vector<float> window_features(const std::vector<float>& mel, int n_mels, int total_frames, int seek) {
    std::vector<float> out(std::size_t(n_mels) * WINDOW_FRAMES);
    const int available = std::max(0, std::min(WINDOW_FRAMES, total_frames - seek));
    for (int m = 0; m < n_mels; ++m)
        std::copy_n(mel.begin() + std::ptrdiff_t(m) * total_frames + seek, available,
                    out.begin() + std::ptrdiff_t(m) * WINDOW_FRAMES);
    return out;
}

int language_token(const WhisperModel& model, const std::string& code) {
    const auto& codes = model.tokens().language_codes;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == code) return model.tokens().languages[i];
    throw ModelError("The speech model does not know the language \"" + code + "\".");
}

}  // namespace

double compression_ratio(const std::string& text) {
    if (text.empty()) return 0.0;
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())) !=
        Z_OK)
        return 0.0;
    return static_cast<double>(text.size()) / static_cast<double>(size);
}

std::vector<std::pair<std::string, double>> language_probabilities(const WhisperModel& model,
                                                                   const CrossCache& cross) {
    const SpecialTokens& t = model.tokens();
    if (t.languages.empty()) return {};
    DecoderState state = model.new_state();
    std::vector<DecoderState*> states{&state};
    const std::vector<float> logits = model.decode({{t.sot}}, states, cross);
    // A softmax over the language tokens alone, as the reference takes it.
    double top = -std::numeric_limits<double>::infinity();
    for (int id : t.languages) top = std::max(top, double(logits[id]));
    double sum = 0.0;
    for (int id : t.languages) sum += std::exp(double(logits[id]) - top);
    std::vector<std::pair<std::string, double>> out;
    for (std::size_t i = 0; i < t.languages.size(); ++i)
        out.emplace_back(t.language_codes[i], std::exp(double(logits[t.languages[i]]) - top) / sum);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::string detect_language(const WhisperModel& model, const std::vector<float>& features) {
    if (model.tokens().languages.empty()) return "";
    return language_probabilities(model, model.cross_cache(model.encode(features))).front().first;
}

namespace {

// A window's prompt fed to the decoder: the state after it, the logits after
// its last token and the no-speech probability.
struct WindowPrompt {
    DecoderState state;
    std::vector<float> last_logits;
    double no_speech_prob = 0.0;
};

WindowPrompt run_prompt(const WhisperModel& model, const CrossCache& cross, const std::vector<int>& prompt) {
    const SpecialTokens& t = model.tokens();
    if (prompt.empty()) throw ModelError("The decoder prompt is empty.");
    const auto sot = std::find(prompt.begin(), prompt.end(), t.sot);
    const int last = static_cast<int>(prompt.size()) - 1;
    const int sot_index = sot == prompt.end() ? last : static_cast<int>(sot - prompt.begin());
    WindowPrompt out{model.new_state(), {}, 0.0};
    std::vector<float> logits = model.decode_at(prompt, out.state, cross, {sot_index, last});
    const int V = model.dims().vocab;
    out.last_logits.assign(logits.begin() + V, logits.end());
    logits.resize(std::size_t(V));
    // The reference reads it at <|startoftranscript|>, also after a previous-text prompt.
    out.no_speech_prob = no_speech_probability(model, std::move(logits));
    return out;
}

// The decoder prompt of a window: the previous text (at most half the text
// context, none since the last reset) when conditioning on it, then the start
// sequence.
std::vector<int> window_prompt(const WhisperModel& model, const DecodeOptions& options,
                               const std::vector<int>& all_tokens, std::size_t prompt_reset_since,
                               const std::vector<int>& sot_sequence) {
    const SpecialTokens& t = model.tokens();
    std::vector<int> prompt;
    if (options.condition_on_previous_text && all_tokens.size() > prompt_reset_since && t.sot_prev >= 0) {
        const std::size_t keep = std::min<std::size_t>(all_tokens.size() - prompt_reset_since,
                                                       std::size_t(model.dims().text_ctx / 2 - 1));
        prompt.push_back(t.sot_prev);
        prompt.insert(prompt.end(), all_tokens.end() - std::ptrdiff_t(keep), all_tokens.end());
    }
    prompt.insert(prompt.end(), sot_sequence.begin(), sot_sequence.end());
    return prompt;
}

// Repetitive or unlikely text: the next temperature is tried.
bool decode_failed(const DecodeResult& r, const DecodeOptions& options) {
    return r.compression_ratio > options.compression_ratio_threshold || r.avg_logprob < options.log_prob_threshold;
}

// The window decoded at each temperature in turn (beam search at 0, sampling
// above) until one gives text that does not fail; every attempt is kept.
std::vector<DecodeResult> decode_with_fallback(const WhisperModel& model, const LogitFilter& filter,
                                               const CrossCache& cross, const WindowPrompt& window,
                                               const DecodeOptions& options, int max_new, int seek) {
    const SpecialTokens& t = model.tokens();
    std::mt19937 random(options.seed ^ static_cast<std::uint32_t>(seek * 2654435761u));
    std::vector<DecodeResult> results;
    for (double temperature : options.temperatures) {
        const Hypothesis best =
            temperature <= 0.0
                ? beam_search(model, filter, cross, window.state, window.last_logits, options.beam_size, max_new)
                : sample_best_of(model, filter, cross, window.state, window.last_logits, options.best_of,
                                 temperature, max_new, random);
        DecodeResult r;
        r.tokens = best.tokens;
        r.sum_logprob = best.sum_logprob;
        r.avg_logprob = best.sum_logprob / double(best.tokens.size() + 1);
        r.no_speech_prob = window.no_speech_prob;
        r.temperature = temperature;
        r.text = model.tokenizer().decode(best.tokens, t.eot);
        r.compression_ratio = compression_ratio(r.text);
        results.push_back(r);
        bool fallback = decode_failed(r, options);
        // Unlikely text over silence is no reason to try again: the window is skipped.
        if (window.no_speech_prob > options.no_speech_threshold && r.avg_logprob < options.log_prob_threshold)
            fallback = false;
        if (!fallback) break;
    }
    if (results.empty()) throw ModelError("No decoding temperature is configured.");
    return results;
}

// The attempt a window keeps: the last one, unless every temperature failed;
// then the likeliest text that is not a repetition loop, else the likeliest.
const DecodeResult& chosen_result(const std::vector<DecodeResult>& results, const DecodeOptions& options) {
    const DecodeResult* chosen = &results.back();
    const bool all_failed =
        std::all_of(results.begin(), results.end(), [&](const DecodeResult& r) { return decode_failed(r, options); });
    if (all_failed && results.size() == options.temperatures.size()) {
        const DecodeResult* best = nullptr;
        for (const auto& r : results)
            if (r.compression_ratio <= options.compression_ratio_threshold &&
                (!best || r.avg_logprob > best->avg_logprob))
                best = &r;
        if (!best)
            for (const auto& r : results)
                if (!best || r.avg_logprob > best->avg_logprob) best = &r;
        chosen = best;
    }
    return *chosen;
}

// Where a window lies in the audio, in seconds and frames.
struct WindowSpan {
    double time_offset = 0.0;
    int size = 0;  // frames
    double duration = 0.0;
    double audio_duration = 0.0;
    double last_end = 0.0;  // the end of the last segment shown so far
};

// A window's kept text cut into segments at its pairs of timestamps, and the
// frames the position moves on by (the last timestamp's, else the whole window).
struct WindowSegments {
    std::vector<DecodedSegment> segments;
    int advance = 0;
};

WindowSegments window_segments(const WhisperModel& model, const DecodeResult& chosen, int attempts,
                               const WindowSpan& span) {
    const SpecialTokens& t = model.tokens();
    const std::vector<int>& tokens = chosen.tokens;
    const int ts = t.timestamp_begin;
    const std::size_t n = tokens.size();
    auto is_ts = [&](std::size_t i) { return tokens[i] >= ts; };
    const bool single_ending = n >= 2 && !is_ts(n - 2) && is_ts(n - 1);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < n; ++i)
        if (is_ts(i) && is_ts(i - 1)) cuts.push_back(i);

    WindowSegments out;
    auto add_segment = [&](double start, double end, std::vector<int> seg_tokens) {
        DecodedSegment s;
        const double window_end = std::min(span.audio_duration, span.time_offset + span.duration);
        s.start = std::clamp(start, span.last_end, window_end);
        s.end = std::clamp(end, s.start, window_end);
        // No segment of zero length: one that opens and closes on one
        // timestamp lasts a timestamp step; one at or past the end of the
        // audio has no time left and only counts as context.
        if (s.end <= s.start) s.end = std::min(window_end, s.start + SECONDS_PER_TOKEN);
        s.text = model.tokenizer().decode(seg_tokens, t.eot);
        s.tokens = std::move(seg_tokens);
        s.avg_logprob = chosen.avg_logprob;
        s.no_speech_prob = chosen.no_speech_prob;
        s.temperature = chosen.temperature;
        s.compression_ratio = chosen.compression_ratio;
        s.attempts = attempts;
        out.segments.push_back(std::move(s));
    };
    out.advance = span.size;
    if (!cuts.empty()) {
        if (single_ending) cuts.push_back(n);
        std::size_t last = 0;
        for (std::size_t cut : cuts) {
            std::vector<int> slice(tokens.begin() + std::ptrdiff_t(last), tokens.begin() + std::ptrdiff_t(cut));
            // The times are read before the slice is handed over.
            const double start = span.time_offset + (slice.front() - ts) * SECONDS_PER_TOKEN;
            const double end = span.time_offset + (slice.back() - ts) * SECONDS_PER_TOKEN;
            add_segment(start, end, std::move(slice));
            last = cut;
        }
        if (!single_ending) out.advance = (tokens[last - 1] - ts) * FRAMES_PER_TOKEN;
    } else {
        double duration = span.duration;
        for (std::size_t i = n; i-- > 0;)
            if (is_ts(i)) {
                if (tokens[i] != ts) duration = (tokens[i] - ts) * SECONDS_PER_TOKEN;
                break;
            }
        add_segment(span.time_offset, span.time_offset + duration, tokens);
    }
    return out;
}

}  // namespace

WindowResult decode_window(const WhisperModel& model, const CrossCache& cross, const std::vector<int>& prompt,
                           const DecodeOptions& options) {
    const WindowPrompt start = run_prompt(model, cross, prompt);
    const LogitFilter filter(model, options);
    const Hypothesis best = beam_search(model, filter, cross, start.state, start.last_logits, options.beam_size,
                                        max_new_tokens(model.dims(), prompt.size()));
    return {best.tokens, best.sum_logprob, score_of(best), start.no_speech_prob};
}

std::string transcribe_samples(const WhisperModel& model, const std::vector<float>& samples,
                               const DecodeOptions& options, const DecodedSink& sink) {
    const Dims& dims = model.dims();
    const SpecialTokens& t = model.tokens();
    const int content_frames = static_cast<int>(samples.size() / HOP_LENGTH);
    const double audio_duration = static_cast<double>(samples.size()) / SAMPLE_RATE;
    if (content_frames == 0) return options.language.value_or("");

    // Features of the whole audio followed by one window of silence, so every
    // window has a full 30 s of input.
    std::vector<float> padded = samples;
    padded.resize(samples.size() + WINDOW_SAMPLES, 0.0f);
    const std::vector<float> mel = log_mel_spectrogram(padded, dims.n_mels);
    padded = {};
    const int total_frames = static_cast<int>(mel.size() / dims.n_mels);
    auto encode_at = [&](int seek) {
        return model.cross_cache(model.encode(window_features(mel, dims.n_mels, total_frames, seek)));
    };

    std::string language = options.language.value_or("");
    // The first window, when language detection has already encoded it.
    std::optional<CrossCache> first_window;
    if (model.multilingual()) {
        if (language.empty()) {
            first_window = encode_at(0);
            language = language_probabilities(model, *first_window).front().first;
        }
        language_token(model, language);  // refuses an unknown code before any work
    }
    std::vector<int> sot_sequence{t.sot};
    if (model.multilingual()) {
        sot_sequence.push_back(language_token(model, language));
        if (t.transcribe >= 0) sot_sequence.push_back(t.transcribe);
    }

    const LogitFilter filter(model, options);
    std::vector<int> all_tokens;
    std::size_t prompt_reset_since = 0;
    int seek = 0;
    double last_end = 0.0;
    while (seek < content_frames) {
        if (options.cancel && options.cancel->is_set()) throw std::runtime_error(MSG_CANCELLED);
        WindowSpan span;
        span.time_offset = seek * double(HOP_LENGTH) / SAMPLE_RATE;
        span.size = std::min(WINDOW_FRAMES, content_frames - seek);
        span.duration = span.size * double(HOP_LENGTH) / SAMPLE_RATE;
        span.audio_duration = audio_duration;
        span.last_end = last_end;
        CrossCache cross;
        if (seek == 0 && first_window) {
            cross = std::move(*first_window);
            first_window.reset();
        } else {
            cross = encode_at(seek);
        }

        const std::vector<int> prompt = window_prompt(model, options, all_tokens, prompt_reset_since, sot_sequence);
        const int max_new = max_new_tokens(dims, prompt.size());
        const WindowPrompt window = run_prompt(model, cross, prompt);
        const std::vector<DecodeResult> results =
            decode_with_fallback(model, filter, cross, window, options, max_new, seek);
        const DecodeResult& chosen = chosen_result(results, options);
        if (window.no_speech_prob > options.no_speech_threshold && chosen.avg_logprob < options.log_prob_threshold) {
            seek += span.size;
            continue;
        }

        const WindowSegments cut = window_segments(model, chosen, static_cast<int>(results.size()), span);
        // A window always moves the position forward.
        seek += cut.advance > 0 ? std::min(cut.advance, span.size) : span.size;

        for (const DecodedSegment& s : cut.segments) {
            all_tokens.insert(all_tokens.end(), s.tokens.begin(), s.tokens.end());
            if (s.end <= s.start || trim(s.text).empty()) continue;
            last_end = s.end;
            if (sink) sink(s);
        }
        if (!options.condition_on_previous_text || chosen.temperature > options.prompt_reset_on_temperature)
            prompt_reset_since = all_tokens.size();
    }
    return language;
}

}  // namespace corvanta::whisper
