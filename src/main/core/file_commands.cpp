#include "core/file_commands.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/app_state.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace quillary {

namespace {

// Reads until end of file: the file may have changed since its length was taken.
int read_all(int fd, std::uint64_t size_hint, ByteBuffer& out) {
  // One byte more than expected, so that end of file shows without growing.
  out.reserve(size_hint + 1);
  for (;;) {
    if (out.size() == out.capacity()) out.reserve(out.capacity() + (out.capacity() >> 3) + 65536);
    const ssize_t n = ::read(fd, out.data() + out.size(), out.capacity() - out.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.set_size(out.size() + static_cast<std::size_t>(n));
  }
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes the call's raw body to `temp` and flushes it to disk. Returns 0 or the errno.
// Whatever sits at the temporary name (a planted link, another user's file in a shared
// folder) is removed, never written through or reused: the file is made afresh.
int write_temporary(const std::filesystem::path& temp, const std::filesystem::path& target,
                    const CommandCall& call) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return errno;
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno;
  // An overwritten file keeps its permission bits: a private document stays private.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    (void)::fchmod(fd.get(), st.st_mode & 07777);
  const int err = call.raw_file.valid()
                      ? copy_file_bytes(fd.get(), call.raw_file.get(), call.raw_file_size)
                      : write_all(fd.get(), call.raw_body.view());
  if (err) return err;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close_checked();
}

// After the rename, so that the new name itself survives a power loss. Best effort:
// some file systems cannot sync a folder, and the file is already in place.
void sync_folder(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace

int copy_file_bytes(int out, int in, std::uint64_t size, std::size_t step) {
  off_t done = 0;
  const auto left = [&] {
    return static_cast<std::size_t>(std::min<std::uint64_t>(size - done, step));
  };
  // Straight from the source's pages into the target's: no copy through user memory.
  // (copy_file_range would not help: it refuses files on two different file systems.)
  while (static_cast<std::uint64_t>(done) < size) {
    const ssize_t n = ::sendfile(out, in, &done, left());
    if (n > 0) continue;
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == ENOSYS) break;  // not for these two files
    return errno;
  }
  std::vector<char> buffer;
  while (static_cast<std::uint64_t>(done) < size) {
    if (buffer.empty()) buffer.resize(std::min<std::size_t>(left(), std::size_t{1} << 20));
    const ssize_t n = ::pread(in, buffer.data(), std::min(buffer.size(), left()), done);
    if (n == 0) return EIO;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int err = write_all(out, {buffer.data(), static_cast<std::size_t>(n)})) return err;
    done += n;
  }
  return 0;
}

CommandReply read_pdf(AppState& state, std::string_view path_text, ReadReply how) {
  const std::string path = path_from_text(path_text);
  if (!state.is_readable(path))
    return CommandReply::failure("This path was not opened through the app.");

  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return CommandReply::failure(os_error_text(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > kMaxOpenBytes) return CommandReply::failure(kTooLargeText);
  if (length > kLargeReadWarnBytes)
    log_record(LogLevel::Warn, kLogTarget,
               "opening very large PDF (" + std::to_string(length) + " bytes)");

  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return CommandReply::failure(os_error_text(errno));
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (how == ReadReply::OpenFile) {
    // The reader reads it itself; only a regular file has the length it will find.
    if (!S_ISREG(st.st_mode)) return CommandReply::failure(os_error_text(EINVAL));
    return CommandReply::open_file(std::move(fd), length);
  }
  ByteBuffer bytes;
  if (const int err = read_all(fd.get(), S_ISREG(st.st_mode) ? length : 0, bytes))
    return CommandReply::failure(os_error_text(err));
  return CommandReply::raw(std::move(bytes));
}

DecodedXPath decode_x_path(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == 0x09 || (b >= 0x20 && b <= 0x7E))) return {std::nullopt, "bad x-path header"};
  }
  std::string decoded = percent_decode(value);
  if (!is_valid_utf8(decoded)) return {std::nullopt, "bad x-path encoding"};
  return {std::move(decoded), {}};
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  std::string temp_name;
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0)
    temp_name = name + ".quillary-tmp";
  else
    temp_name = name.substr(0, dot) + ".quillary-tmp";
  // A target that is itself named so still gets a file of its own: the save stays atomic.
  if (temp_name == name) temp_name += ".quillary-tmp";
  return target.parent_path() / temp_name;
}

CommandReply save_bytes(AppState& state, const CommandCall& call) {
  const auto header = call.header("x-path");
  if (!header) return CommandReply::failure("missing x-path header");
  DecodedXPath decoded = decode_x_path(*header);
  if (!decoded.path) return CommandReply::failure(decoded.error);
  const std::string target_bytes = path_from_text(*decoded.path);
  const std::filesystem::path target{target_bytes};
  if (!state.is_allowed(target_bytes))
    return CommandReply::failure("This save path was not chosen through the dialog.");
  if (call.body_kind != CommandCall::BodyKind::Raw)
    return CommandReply::failure("expected raw binary body");
  if (call.raw_size() > kMaxSaveBytes) return CommandReply::failure(kTooLargeText);

  const std::filesystem::path temp = temporary_path_for(target);
  if (const int err = write_temporary(temp, target, call))
    return CommandReply::failure(os_error_text(err));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(temp.c_str());
    return CommandReply::failure(os_error_text(err));
  }
  sync_folder(target);
  log_record(LogLevel::Info, kLogTarget, "saved " + std::to_string(call.raw_size()) + " bytes");
  return CommandReply::null();
}

}  // namespace quillary
