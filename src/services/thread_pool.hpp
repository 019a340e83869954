// A fixed pool of worker threads whose submitted tasks can be withdrawn until a
// thread takes them up, and whose caller can wait for the first of several
// tasks to finish with a time limit. Owned and driven by one thread; the tasks
// run on the workers. A task's exception is kept in its handle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta {

class ThreadPool {
public:
    struct Task {
        enum class State { Pending, Running, Done, Withdrawn };
        std::function<void()> work;
        State state = State::Pending;
        std::exception_ptr error;
    };
    using TaskPtr = std::shared_ptr<Task>;

    // Starts a thread that runs `body` and returns what joins that thread.
    using ThreadStarter = std::function<std::function<void()>(std::function<void()> body)>;

    // after_each_task runs on a worker after every task it ran. The workers are
    // started by start_thread when given, as std::threads otherwise.
    explicit ThreadPool(int threads, ThreadStarter start_thread = {}, std::function<void()> after_each_task = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    TaskPtr submit(std::function<void()> work);
    // True when the task had not started and now never will.
    bool withdraw(const TaskPtr& task);
    // Waits up to the timeout until at least one of the tasks is done or withdrawn.
    void wait_any(const std::vector<TaskPtr>& tasks, std::chrono::milliseconds timeout);
    bool finished(const TaskPtr& task);
    // Lets queued tasks run to their end, then joins the workers.
    void shutdown();

private:
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<TaskPtr> queue_;
    bool stopping_ = false;
    std::vector<std::function<void()>> worker_joins_;
    std::function<void()> after_each_task_;
};

}  // namespace corvanta
