/*
 * Queues tasks and drains them in order, from the outermost call only.
 */
#include "core/serial_queue.h"

#include <utility>

namespace quillary {

void SerialQueue::run(Task task) {
  tasks_.push_back(std::move(task));
  if (running_) return;
  running_ = true;
  struct Reset {
    bool& flag;
    // Clears the flag even when a task throws.
    ~Reset() { flag = false; }
  } reset{running_};
  while (!tasks_.empty()) {
    Task next = std::move(tasks_.front());
    tasks_.pop_front();
    next();
  }
}

}  // namespace quillary
