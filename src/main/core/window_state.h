// Saved window geometry: the ".window-state.json" record per window label, the
// restore rules, and tracking while the program runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillary {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

// All in physical pixels; x/y are the outer top-left edge, width/height the inner size.
struct WindowStateRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // position before the last move: where a maximized window goes
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;  // never saved or restored; kept for the file format
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowStateRecord&) const = default;
};

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

using WindowStates = std::map<std::string, WindowStateRecord>;

// Parses the file's text; nothing when it does not parse as the format.
std::optional<WindowStates> parse_window_states(const std::string& text);
// Two-space indentation, keys in the record's order.
std::string serialize_window_states(const WindowStates& states);

// Reads the file; a missing or broken file gives no records.
WindowStates load_window_states(const std::string& path);
// Writes through a sibling temporary file; false on failure.
bool save_window_states(const std::string& path, const WindowStates& states);

// What to do to a freshly created window. Steps run in the order of the fields.
struct RestorePlan {
  bool decorated = true;
  std::optional<std::pair<std::int32_t, std::int32_t>> move_to;  // none: keep the configured place
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximize = false;
  bool fullscreen = false;
};

// True when a corner of the rectangle lies on the monitor (edges included).
bool rect_touches_monitor(const PixelRect& rect, const PixelRect& monitor);

// Nothing for the empty record (nothing saved).
std::optional<RestorePlan> plan_restore(const WindowStateRecord& saved,
                                        const std::vector<PixelRect>& monitors);

// One reading of a window on screen, in physical pixels like the record.
struct WindowReading {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};

// Follows a window while the program runs.
class WindowStateTracker {
 public:
  // `saved`: the initial record was read from the file.
  explicit WindowStateTracker(WindowStateRecord initial, bool saved = false)
      : record_(initial), known_(saved) {}

  // A reading of the window: its states first, so a maximized size is not taken.
  void observe(const WindowReading& reading);
  // Whether there is a record worth writing: one was saved, or the window was read.
  bool knows_window() const { return known_; }
  // The record to write on exit ("visible" always true), or none.
  std::optional<WindowStateRecord> exit_record() const;

  void moved(std::int32_t x, std::int32_t y);
  // Size is kept only while the window is in its normal state, so a maximized
  // window remembers the size it returns to.
  void resized(std::uint32_t width, std::uint32_t height);
  void set_flags(bool maximized, bool fullscreen, bool decorated);

  const WindowStateRecord& record() const { return record_; }

 private:
  WindowStateRecord record_;
  bool known_ = false;
};

}  // namespace quillary
