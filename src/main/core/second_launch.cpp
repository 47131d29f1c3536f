#include "core/second_launch.h"

#include <filesystem>

#include "core/app_state.h"
#include "core/command_host.h"
#include "core/pdf_arg.h"

namespace quillary {

std::string encode_handover(std::string_view working_directory,
                            const std::vector<std::string>& args) {
  std::string data(working_directory);
  for (const auto& arg : args) {
    data += '|';
    data += arg;
  }
  data += '\0';
  return data;
}

Handover parse_handover(std::string_view data) {
  const std::size_t end = data.find('\0');
  if (end != std::string_view::npos) data = data.substr(0, end);
  const std::string text = path_to_text(data);
  Handover handover;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first)
      handover.working_directory = std::move(piece);
    else
      handover.args.push_back(std::move(piece));
    first = false;
    if (bar == std::string::npos) break;
    start = bar + 1;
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
