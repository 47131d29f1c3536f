// One call at a time on the window thread. A dialog or message box runs a nested
// event loop; anything that arrives meanwhile (a command, a menu choice, a second
// launch) is queued here and runs, in order, once the running task returns.
#pragma once

#include <deque>
#include <functional>

namespace quillary {

class SerialQueue {
 public:
  using Task = std::function<void()>;

  // Runs `task` now, or after the tasks already running or waiting.
  void run(Task task);

  bool busy() const { return running_; }
  std::size_t waiting() const { return tasks_.size(); }

 private:
  std::deque<Task> tasks_;
  bool running_ = false;
};

}  // namespace quillary
