#include "services/thread_pool.hpp"

#include <algorithm>

namespace corvanta {

namespace {
std::function<void()> start_std_thread(std::function<void()> body) {
    auto thread = std::make_shared<std::thread>(std::move(body));
    return [thread] {
        if (thread->joinable()) thread->join();
    };
}
}  // namespace

ThreadPool::ThreadPool(int threads, ThreadStarter start_thread, std::function<void()> after_each_task)
    : after_each_task_(std::move(after_each_task)) {
    const ThreadStarter start = start_thread ? std::move(start_thread) : ThreadStarter(start_std_thread);
    worker_joins_.reserve(static_cast<std::size_t>(std::max(1, threads)));
    for (int i = 0; i < std::max(1, threads); ++i) worker_joins_.push_back(start([this] { worker_loop(); }));
}

ThreadPool::~ThreadPool() { shutdown(); }

ThreadPool::TaskPtr ThreadPool::submit(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(task);
    }
    work_cv_.notify_one();
    return task;
}

bool ThreadPool::withdraw(const TaskPtr& task) {
    std::lock_guard lock(mutex_);
    if (task->state != Task::State::Pending) return false;
    task->state = Task::State::Withdrawn;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), task), queue_.end());
    task->work = nullptr;
    done_cv_.notify_all();
    return true;
}

bool ThreadPool::finished(const TaskPtr& task) {
    std::lock_guard lock(mutex_);
    return task->state == Task::State::Done || task->state == Task::State::Withdrawn;
}

void ThreadPool::wait_any(const std::vector<TaskPtr>& tasks, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    done_cv_.wait_for(lock, timeout, [&] {
        return std::any_of(tasks.begin(), tasks.end(), [](const TaskPtr& t) {
            return t->state == Task::State::Done || t->state == Task::State::Withdrawn;
        });
    });
}

void ThreadPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && worker_joins_.empty()) return;
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& join : worker_joins_) join();
    worker_joins_.clear();
}

void ThreadPool::worker_loop() {
    for (;;) {
        TaskPtr task;
        {
            std::unique_lock lock(mutex_);
            work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;
            task = queue_.front();
            queue_.pop_front();
            task->state = Task::State::Running;
        }
        try {
            task->work();
        } catch (...) {
            task->error = std::current_exception();
        }
        if (after_each_task_) {
            try {
                after_each_task_();
            } catch (...) {
            }
        }
        {
            std::lock_guard lock(mutex_);
            task->state = Task::State::Done;
            task->work = nullptr;
        }
        done_cv_.notify_all();
    }
}

}  // namespace corvanta
