/*
 * Accepts a descriptor only when all four seals are set and fstat shows a regular file of exactly
 * the announced size; otherwise it returns a short reason.
 */
#include "core/sealed_file.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quillary {

std::optional<std::string> sealed_file_refusal(int fd, std::uint64_t announced_size) {
  constexpr int kNeeded = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kNeeded) != kNeeded) return "save data not sealed";
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != announced_size)
    return "save data size mismatch";
  return std::nullopt;
}

}  // namespace quillary
