/*
 * Keeps one process-wide pool of worker threads, one fewer than the usable CPUs, behind
 * run_pieces. A call queues a shared Job, wakes as many workers as it can use, claims pieces
 * itself through the job's atomic counter, then waits until every piece has counted itself done
 * before it rethrows the first stored exception. Workers take the oldest job with unclaimed pieces
 * from a queue guarded by one mutex.
 */
#include "processors/video/whisper/parallel.hpp"

#include "platform/cpus.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta::whisper {

namespace {

// Held by shared_ptr because a worker still bumps `next` once more after the last piece, possibly
// after run has returned; `piece` points at the caller's function, which stays alive until done
// reaches pieces.
struct Job {
    const std::function<void(std::size_t)>* piece = nullptr;
    std::size_t pieces = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex error_mutex;
    std::exception_ptr error;
};

class Pool {
public:
    Pool() {
        const std::size_t cpus = usable_cpu_count();
        for (std::size_t i = 1; i < cpus; ++i) threads_.emplace_back([this] { serve(); });
    }

    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    std::size_t threads() const { return threads_.size() + 1; }

    void run(std::size_t pieces, const std::function<void(std::size_t)>& piece) {
        auto job = std::make_shared<Job>();
        job->piece = &piece;
        job->pieces = pieces;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(job);
        }
        // The caller works too, so for 3 pieces and 8 threads only 2 workers are woken.
        for (std::size_t i = 0; i + 1 < std::min(pieces, threads()); ++i) wake_.notify_one();
        work(*job);
        {
            std::unique_lock lock(mutex_);
            finished_.wait(lock, [&] { return job->done.load() == job->pieces; });
            std::erase(jobs_, job);
        }
        if (job->error) std::rethrow_exception(job->error);
    }

private:
    void work(Job& job) {
        for (std::size_t p; (p = job.next.fetch_add(1)) < job.pieces;) {
            try {
                (*job.piece)(p);
            } catch (...) {
                std::lock_guard lock(job.error_mutex);
                if (!job.error) job.error = std::current_exception();
            }
            // Notifying under mutex_ keeps the waiting caller from missing the last completion
            // between checking its predicate and going to sleep.
            if (job.done.fetch_add(1) + 1 == job.pieces) {
                std::lock_guard lock(mutex_);
                finished_.notify_all();
            }
        }
    }

    // The oldest job with pieces left; jobs whose pieces are all taken leave the queue.
    std::shared_ptr<Job> open_job() {
        while (!jobs_.empty() && jobs_.front()->next.load() >= jobs_.front()->pieces) jobs_.pop_front();
        return jobs_.empty() ? nullptr : jobs_.front();
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::shared_ptr<Job> job;
            // The predicate runs with the lock held, so open_job may pop finished jobs from the
            // queue here.
            wake_.wait(lock, [&] { return stop_ || (job = open_job()) != nullptr; });
            if (stop_) return;
            lock.unlock();
            work(*job);
            // Dropped before relocking so an idle worker does not keep a finished job alive.
            job.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

std::size_t parallel_threads() { return pool().threads(); }

void run_pieces(std::size_t pieces, const std::function<void(std::size_t)>& piece) {
    if (pieces == 0) return;
    if (pieces == 1) {
        piece(0);
        return;
    }
    pool().run(pieces, piece);
}

}  // namespace corvanta::whisper
