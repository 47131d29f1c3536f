// The two file commands: reading a permitted PDF whole, and saving bytes to a
// permitted path through a sibling temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/command_call.h"

namespace quillary {

// Reading is refused above kMaxOpenBytes, the limit of a file record; so is saving:
// a document the program could not open again is not written.
inline constexpr std::uint64_t kMaxSaveBytes = kMaxOpenBytes;
inline constexpr std::uint64_t kLargeReadWarnBytes = 314572800;  // 300 MiB: warned above
inline constexpr const char* kTooLargeText = "File is larger than the 500 MB limit.";

// How read_pdf answers: the file's bytes, or (for a transport that can hand over a
// descriptor) the file opened read-only with its length, after the same checks.
enum class ReadReply { Bytes, OpenFile };

// read_pdf: `path` as the page sent it, the text form the host gave it (path_to_text).
CommandReply read_pdf(AppState& state, std::string_view path, ReadReply how = ReadReply::Bytes);

// save_bytes: the raw body and the `x-path` header of `call`.
CommandReply save_bytes(AppState& state, const CommandCall& call);

// The x-path value checked and percent-decoded; the failure text otherwise.
struct DecodedXPath {
  std::optional<std::string> path;
  std::string error;
};
DecodedXPath decode_x_path(std::string_view value);

// Writes bytes [0, size) of `in` at `out`'s offset, kernel to kernel where it can
// (sendfile), else by read and write, at most `step` bytes a call; `in`'s own offset
// is neither used nor moved. Returns 0 or the errno (EIO when `in` ends early).
inline constexpr std::size_t kCopyStep = std::size_t{1} << 30;
int copy_file_bytes(int out, int in, std::uint64_t size, std::size_t step = kCopyStep);

// The sibling the body is written to before it replaces `target`.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace quillary
