// Operating-system failures in the words the page shows.
#pragma once

#include <string>

namespace quillary {

// The system's description of `errnum` followed by " (os error N)".
std::string os_error_text(int errnum);

}  // namespace quillary
