#include "core/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillary {

void fatal_stop(std::string_view message) {
  std::string line(message);
  line += '\n';
  // Plain write: stdio may be in any state when this runs.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  std::_Exit(kFatalExitCode);
}

}  // namespace quillary
