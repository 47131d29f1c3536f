// A memory file handed over by the page's process: accepted only when it can no
// longer change (sealed against writes, growing, shrinking and new seals) and holds
// exactly the size that was announced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillary {

// Why `fd` is refused, or nothing when it may be read.
std::optional<std::string> sealed_file_refusal(int fd, std::uint64_t announced_size);

}  // namespace quillary
