#include "util/task_pool.hpp"

#include <algorithm>

namespace trelvo {

TaskPool::TaskPool(std::string name, std::size_t threads) {
  (void)name;
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void TaskPool::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A detached task has no one to report to; its own answer path handles its errors.
    }
  }
}

TaskPool& TaskPool::workers() {
  // Never destroyed: a task still running at exit must not hold the process up.
  static TaskPool* pool = new TaskPool("trelvo-worker", std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

TaskPool& TaskPool::network() {
  // Each request may wait on the service for up to its time-out (a transfer for half an hour), so
  // this pool holds a thread per request in flight, up to a generous bound.
  static TaskPool* pool = new TaskPool("trelvo-network", 32);
  return *pool;
}

TaskPool& TaskPool::blocking() {
  // Blocking work waits on disks and the keychain, so this pool is larger than the core count.
  static TaskPool* pool = new TaskPool("trelvo-blocking", 16);
  return *pool;
}

std::string describe_task_failure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked: ") + ex.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace trelvo
