/*
 * Loads, saves and applies saved window geometry, and follows the live window so its geometry can
 * be stored on exit. The file is one JSON object that maps each window label to a ten-field
 * record. Parsing is all or nothing: one malformed record rejects the whole file, and loading
 * turns any failure into an empty map. Saving writes the text to a ".tmp" sibling and renames it
 * over the target. The tracker gets each reading with its flags set before position and size, so
 * resized can skip sizes reported while the window is maximized or fullscreen.
 */
#include "core/window_state.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace quillary {

namespace {

using ordered_json = nlohmann::ordered_json;

// Writes out only when the key is present, holds a JSON integer and fits T; otherwise it returns
// false and leaves out untouched. Floats such as 3.0 fail is_number_integer. Unsigned and signed
// JSON integers are range-checked on separate paths so no comparison mixes signedness: for a
// uint32_t, 4294967296 fails the max check and -1 fails the min check of 0.
template <typename T>
bool read_int(const ordered_json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
  } else {
    auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return false;
    out = static_cast<T>(v);
  }
  return true;
}

// Only JSON booleans are accepted; 0, 1 or the string "true" make the record invalid.
bool read_bool(const ordered_json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// All ten keys must be present and well typed; && stops at the first failure and the partly filled
// r is discarded. Keys other than these ten are ignored.
std::optional<WindowStateRecord> parse_record(const ordered_json& obj) {
  if (!obj.is_object()) return std::nullopt;
  WindowStateRecord r;
  bool ok = read_int(obj, "width", r.width) && read_int(obj, "height", r.height) &&
            read_int(obj, "x", r.x) && read_int(obj, "y", r.y) &&
            read_int(obj, "prev_x", r.prev_x) && read_int(obj, "prev_y", r.prev_y) &&
            read_bool(obj, "maximized", r.maximized) && read_bool(obj, "visible", r.visible) &&
            read_bool(obj, "decorated", r.decorated) && read_bool(obj, "fullscreen", r.fullscreen);
  if (!ok) return std::nullopt;
  return r;
}

}  // namespace

std::optional<WindowStates> parse_window_states(const std::string& text) {
  // With exceptions off, a syntax error gives a discarded value, which is not an object, so bad
  // text yields nullopt just like a top-level array or number. An empty object yields an empty
  // map, not nullopt.
  ordered_json doc = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  WindowStates out;
  for (auto& [label, value] : doc.items()) {
    auto record = parse_record(value);
    // A single broken record rejects every label, not just its own.
    if (!record) return std::nullopt;
    out[label] = *record;
  }
  return out;
}

std::string serialize_window_states(const WindowStates& states) {
  ordered_json doc = ordered_json::object();
  for (const auto& [label, r] : states) {
    // ordered_json keeps insertion order, so each record's keys come out in field order, while
    // labels come out in std::map's sorted order.
    ordered_json rec;
    rec["width"] = r.width;
    rec["height"] = r.height;
    rec["x"] = r.x;
    rec["y"] = r.y;
    rec["prev_x"] = r.prev_x;
    rec["prev_y"] = r.prev_y;
    rec["maximized"] = r.maximized;
    rec["visible"] = r.visible;
    rec["decorated"] = r.decorated;
    rec["fullscreen"] = r.fullscreen;
    doc[label] = rec;
  }
  return doc.dump(2);
}

WindowStates load_window_states(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file and a corrupt one both give an empty map, so callers cannot tell
  // them apart.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return parse_window_states(text.str()).value_or(WindowStates{});
}

bool save_window_states(const std::string& path, const WindowStates& states) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // ec is not checked here; if the directory cannot be made, the open below fails and returns
  // false.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << serialize_window_states(states);
    if (!out.flush()) return false;
  }
  // On POSIX, rename replaces an existing target in one step, so a reader sees either the old file
  // or the new one. On failure the temporary file is removed.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Coordinates are widened to 64 bits so x + width cannot overflow int32. Only the four corners are
// tested. Example: the rect (1900, 100, 400, 300) on the monitor (0, 0, 1920, 1080) has its
// top-left corner (1900, 100) inside, so the result is true.
bool rect_touches_monitor(const PixelRect& rect, const PixelRect& monitor) {
  auto on = [&](std::int64_t px, std::int64_t py) {
    return px >= monitor.x && px <= std::int64_t{monitor.x} + monitor.width && py >= monitor.y &&
           py <= std::int64_t{monitor.y} + monitor.height;
  };
  std::int64_t left = rect.x, top = rect.y;
  std::int64_t right = left + rect.width, bottom = top + rect.height;
  return on(left, top) || on(right, top) || on(left, bottom) || on(right, bottom);
}

// A record equal to the default (all zeros, visible and decorated true) means nothing was saved.
// Size and flags are always planned, but the position only when the saved rect has a corner on
// some monitor; otherwise move_to stays empty. A maximized window is moved to prev_x and prev_y,
// for example (200, 150), so it unmaximizes where it was.
std::optional<RestorePlan> plan_restore(const WindowStateRecord& saved,
                                        const std::vector<PixelRect>& monitors) {
  if (saved == WindowStateRecord{}) return std::nullopt;
  RestorePlan plan;
  plan.decorated = saved.decorated;
  PixelRect rect{saved.x, saved.y, static_cast<std::int32_t>(saved.width),
                 static_cast<std::int32_t>(saved.height)};
  for (const auto& monitor : monitors) {
    if (rect_touches_monitor(rect, monitor)) {
      plan.move_to =
          saved.maximized ? std::pair{saved.prev_x, saved.prev_y} : std::pair{saved.x, saved.y};
      break;
    }
  }
  plan.width = saved.width;
  plan.height = saved.height;
  plan.maximize = saved.maximized;
  plan.fullscreen = saved.fullscreen;
  return plan;
}

// Flags go first so resized sees the new state. A maximized reading of 1920 by 1080 sets
// maximized, and resized then keeps the earlier normal size.
void WindowStateTracker::observe(const WindowReading& reading) {
  set_flags(reading.maximized, reading.fullscreen, reading.decorated);
  moved(reading.x, reading.y);
  resized(reading.width, reading.height);
  known_ = true;
}

std::optional<WindowStateRecord> WindowStateTracker::exit_record() const {
  // Nothing is returned when neither a saved record existed nor any reading arrived.
  if (!known_) return std::nullopt;
  WindowStateRecord record = record_;
  record.visible = true;
  return record;
}

void WindowStateTracker::moved(std::int32_t x, std::int32_t y) {
  // A repeated position is ignored, so prev keeps the place before the last real move. Moving from
  // (200, 150) to (0, 0) on maximize leaves prev at (200, 150).
  if (x == record_.x && y == record_.y) return;
  record_.prev_x = record_.x;
  record_.prev_y = record_.y;
  record_.x = x;
  record_.y = y;
}

void WindowStateTracker::resized(std::uint32_t width, std::uint32_t height) {
  if (record_.maximized || record_.fullscreen) return;
  record_.width = width;
  record_.height = height;
}

void WindowStateTracker::set_flags(bool maximized, bool fullscreen, bool decorated) {
  record_.maximized = maximized;
  record_.fullscreen = fullscreen;
  record_.decorated = decorated;
}

}  // namespace quillary
