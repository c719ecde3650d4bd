// The task runtime: a pool for local command tasks, a pool of its own for the commands that wait on
// the network (so a stalled transfer never holds up a canvas save), and a pool for blocking work
// (files, keychain, key derivation). A task that throws is reported as a failed task, never as a
// crash.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/result.hpp"

namespace trelvo {

class TaskPool {
 public:
  TaskPool(std::string name, std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `job` detached on one of the pool's threads.
  void spawn(std::function<void()> job);

  std::size_t size() const { return threads_.size(); }

  // The shared pools of the process.
  static TaskPool& workers();
  static TaskPool& network();
  static TaskPool& blocking();

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Describes a task that did not complete: the text of the exception it ended with.
std::string describe_task_failure(std::exception_ptr e);

// Runs `fn` on the blocking pool and waits for it. `fn` answers a Result<T>; when the task itself
// fails, the answer is `task_sentence` with "{}" replaced by the task's failure.
template <class Fn>
auto run_blocking(Fn fn, const std::string& task_sentence) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  TaskPool::blocking().spawn([promise, fn = std::move(fn)]() mutable {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (...) {
    std::string sentence = task_sentence;
    auto at = sentence.find("{}");
    std::string why = describe_task_failure(std::current_exception());
    if (at != std::string::npos) sentence.replace(at, 2, why);
    return Error(sentence);
  }
}

}  // namespace trelvo
