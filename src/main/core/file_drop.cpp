/*
 * Turns a drop into a single page event. Each path that stats as a regular file is permitted for
 * reading before its record is looked up, the records are joined as JSON, and x and y are
 * serialized by nlohmann::json.
 */
#include "core/file_drop.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/app_state.h"
#include "core/command_host.h"

namespace quillary {

void handle_files_dropped(const std::vector<std::string>& paths, double x, double y,
                          AppState& state, CommandHost& host) {
  std::string files;
  for (const auto& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    state.allow_reading(path);
    const auto record = file_info(path);
    if (!record) continue;
    if (!files.empty()) files += ',';
    files += to_json(*record);
  }
  if (files.empty()) return;
  host.emit("files-dropped", "{\"files\":[" + files + "],\"x\":" + nlohmann::json(x).dump() +
                                 ",\"y\":" + nlohmann::json(y).dump() + "}");
}

}  // namespace quillary
