/*
 * Carries a second launch's working directory and arguments to the running instance and acts on
 * them there. encode_handover ends every field with a zero byte and parse_handover splits on those
 * bytes, so "/home\0a.pdf\0" yields the directory "/home" and the single argument "a.pdf".
 * on_second_instance resolves relative arguments against the sent directory, picks the PDF and
 * emits an "open-file" event.
 */
#include "core/second_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/app_state.h"
#include "core/command_host.h"
#include "core/pdf_arg.h"

namespace quillary {

std::string encode_handover(std::string_view working_directory,
                            const std::vector<std::string>& args) {
  std::string data(working_directory);
  data += '\0';
  for (const auto& arg : args) {
    data += arg;
    data += '\0';
  }
  return data;
}

std::string launch_directory() {
  const char* pwd = std::getenv("PWD");
  struct stat named, here;
  // Device and inode show that $PWD names this very folder; a stale or foreign $PWD falls back to
  // the system's path.
  if (pwd && pwd[0] == '/' && ::stat(pwd, &named) == 0 && ::stat(".", &here) == 0 &&
      named.st_dev == here.st_dev && named.st_ino == here.st_ino)
    return pwd;
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

std::optional<Handover> parse_handover(std::string_view data) {
  // A message that is empty or lacks its final zero byte is refused, so every find below reaches a
  // terminator.
  if (data.empty() || data.back() != '\0') return std::nullopt;
  Handover handover;
  bool first = true;
  while (!data.empty()) {
    const std::size_t end = data.find('\0');
    std::string field(data.substr(0, end));
    data.remove_prefix(end + 1);
    if (first)
      handover.working_directory = std::move(field);
    else
      handover.args.push_back(std::move(field));
    first = false;
  }
  return handover;
}

void on_second_instance(const std::vector<std::string>& args, std::string_view working_directory,
                        AppState& state, CommandHost& host) {
  host.restore_window();
  // A relative argument means the second launch's own folder, not ours.
  std::vector<std::string> resolved = args;
  const std::filesystem::path cwd{std::string(working_directory)};
  if (cwd.is_absolute())
    for (std::size_t i = 1; i < resolved.size(); ++i)
      if (!resolved[i].empty() && std::filesystem::path(resolved[i]).is_relative())
        resolved[i] = (cwd / resolved[i]).string();
  auto pdf = find_pdf_arg(resolved);
  if (!pdf) return;
  state.allow(*pdf);
  auto record = file_info(*pdf);
  if (!record) return;
  host.emit("open-file", to_json(*record));
}

}  // namespace quillary
