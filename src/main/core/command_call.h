// One page-to-host call as the command channel hands it to the host, and its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "core/unique_fd.h"

namespace quillary {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, names compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct CommandCall {
  enum class BodyKind { Json, Raw };

  std::string command;
  BodyKind body_kind = BodyKind::Json;
  std::string json_body;  // the argument object's JSON text, for a JSON body
  ByteBuffer raw_body;    // for a raw body
  // Or a raw body that stays in a file that cannot change (a sealed memory file):
  // its first `raw_file_size` bytes, written out without a pass through this process.
  UniqueFd raw_file;
  std::uint64_t raw_file_size = 0;
  Headers headers;
  // The transport can take an open file in place of a document's bytes.
  bool reply_with_file = false;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  std::uint64_t raw_size() const { return raw_file.valid() ? raw_file_size : raw_body.size(); }
};

struct CommandReply {
  enum class Kind { Json, Raw, OpenFile, Failure };

  Kind kind = Kind::Json;
  std::string data;  // JSON text, or the one plain failure text
  ByteBuffer bytes;  // the raw answer
  UniqueFd file;     // an open file whose `file_size` bytes are the answer
  std::uint64_t file_size = 0;

  static CommandReply json(std::string text) { return {Kind::Json, std::move(text), {}, {}}; }
  static CommandReply null() { return json("null"); }
  static CommandReply raw(ByteBuffer bytes) { return {Kind::Raw, {}, std::move(bytes), {}}; }
  static CommandReply open_file(UniqueFd fd, std::uint64_t size) {
    return {Kind::OpenFile, {}, {}, std::move(fd), size};
  }
  static CommandReply failure(std::string text) { return {Kind::Failure, std::move(text), {}, {}}; }

  bool failed() const { return kind == Kind::Failure; }
};

}  // namespace quillary
