/*
 * Tests window-state persistence end to end. They cover the text format of a map of labelled
 * records (parse, serialize, save, load) and the placement rules `plan_restore` applies against a
 * monitor list. They also cover `WindowStateTracker`, which builds a record from moves, resizes,
 * flags or whole readings and produces what is written on exit.
 */
#include "core/window_state.h"

#include "test_support.h"

namespace quillary {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Serializing must give back this text byte for byte, so its key order and two-space indentation
// are the expected output format.
const char* kSavedText = R"({
  "main": {
    "width": 1280,
    "height": 800,
    "x": 320,
    "y": 140,
    "prev_x": 300,
    "prev_y": 100,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

TEST(WindowStateFile, RoundTripKeepsTheExactFormat) {
  auto states = parse_window_states(kSavedText);
  ASSERT_TRUE(states);
  const WindowStateRecord& r = states->at("main");
  EXPECT_EQ(r.width, 1280u);
  EXPECT_EQ(r.prev_y, 100);
  EXPECT_EQ(serialize_window_states(*states), kSavedText);

  TempDir dir;
  std::string path = dir.file("com.korvane.quillary/.window-state.json");
  // The path has a subdirectory under the temporary directory, and saving into it is expected to
  // succeed.
  ASSERT_TRUE(save_window_states(path, *states));
  EXPECT_EQ(read_file(path), kSavedText);
  EXPECT_EQ(load_window_states(path), *states);
}

TEST(WindowStateFile, NegativePositionsAndOtherLabelsSurvive) {
  WindowStates states;
  // Fields go in the order width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
  // fullscreen, the same order as in the saved text; negative positions must round-trip.
  states["main"] = {1000, 700, -1920, -5, -1900, 0, true, true, false, true};
  // A default record also round-trips under a second label.
  states["other"] = {};
  auto back = parse_window_states(serialize_window_states(states));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, states);
}

TEST(WindowStateFile, BrokenOrMissingFileGivesNoRecords) {
  TempDir dir;
  EXPECT_TRUE(load_window_states(dir.file("missing.json")).empty());
  // Rejected in turn: empty text, truncated object, array, non-object record, missing fields,
  // negative width, x one past the 32-bit unsigned range, and a string where a boolean belongs.
  const char* broken[] = {
      "",
      "{",
      "[]",
      R"({"main": 5})",
      R"({"main": {"width": 1280}})",
      R"({"main": {"width": -1, "height": 800, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 1280, "height": 800, "x": 4294967296, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 1280, "height": 800, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": "no", "visible": true, "decorated": true, "fullscreen": false}})",
  };
  // Parsing reports failure, while loading the same text from a file yields an empty map instead.
  for (const char* text : broken) {
    EXPECT_FALSE(parse_window_states(text)) << text;
    write_file(dir.file("w.json"), text);
    EXPECT_TRUE(load_window_states(dir.file("w.json")).empty()) << text;
  }
}

TEST(WindowRestore, Rules) {
  const std::vector<PixelRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  WindowStateRecord normal{1280, 800, 320, 140, 300, 100, false, true, true, false};

  auto plan = plan_restore(normal, monitors);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->move_to);
  EXPECT_EQ(*plan->move_to, std::pair(320, 140));
  EXPECT_EQ(plan->width, 1280u);
  EXPECT_EQ(plan->height, 800u);
  EXPECT_FALSE(plan->maximize);

  // Only its bottom-left corner is on the second monitor: still placed.
  WindowStateRecord straddling = normal;
  // Spanning x 4000..5280 and y -700..100, only the corner (4000, 100) lies inside the second
  // monitor (x 1920..4480, y 0..1440).
  straddling.x = 4000;
  straddling.y = -700;
  ASSERT_TRUE(plan_restore(straddling, monitors)->move_to);

  // On a monitor that is gone: size restored, the configured place kept.
  WindowStateRecord gone = normal;
  gone.x = 6000;
  gone.y = 3000;
  plan = plan_restore(gone, monitors);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->move_to);
  EXPECT_EQ(plan->width, 1280u);

  // Maximized: placed at the position before the last move, then maximized.
  WindowStateRecord maximized = normal;
  // When maximized, x and y are the maximized position (0, 0), so the plan moves to prev_x and
  // prev_y instead.
  maximized.maximized = true;
  maximized.x = 0;
  maximized.y = 0;
  plan = plan_restore(maximized, monitors);
  ASSERT_TRUE(plan && plan->move_to);
  EXPECT_EQ(*plan->move_to, std::pair(300, 100));
  EXPECT_TRUE(plan->maximize);

  WindowStateRecord frameless_full = normal;
  frameless_full.decorated = false;
  frameless_full.fullscreen = true;
  plan = plan_restore(frameless_full, monitors);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->decorated);
  EXPECT_TRUE(plan->fullscreen);

  // The empty record means nothing was saved; a saved "visible" changes nothing.
  EXPECT_FALSE(plan_restore(WindowStateRecord{}, monitors));
  WindowStateRecord hidden = normal;
  hidden.visible = false;
  EXPECT_EQ(plan_restore(hidden, monitors)->move_to, plan_restore(normal, monitors)->move_to);
}

TEST(WindowTracker, RemembersThePlaceBeforeMaximizing) {
  WindowStateTracker t({});
  t.moved(320, 140);
  t.resized(1280, 800);
  // Maximizing moves the window to the corner and grows it.
  t.set_flags(true, false, true);
  t.moved(0, 0);
  // Resizes while maximized leave the stored size at 1280x800, and the move to (0, 0) pushed (320,
  // 140) into prev_x and prev_y.
  t.resized(1920, 1080);
  const auto& r = t.record();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.prev_x, 320);
  EXPECT_EQ(r.prev_y, 140);
  EXPECT_EQ(r.width, 1280u);
  EXPECT_TRUE(r.maximized);
  auto plan = plan_restore(r, {{0, 0, 1920, 1080}});
  EXPECT_EQ(*plan->move_to, std::pair(320, 140));
}

TEST(WindowTracker, WritesOnExitWhatWasSavedOrRead) {
  const WindowStateRecord saved{1000, 700, 100, 50, 90, 40, false, false, true, false};
  const WindowReading centred{320, 140, 1280, 800, false, false, true};
  struct Case {
    const char* name;
    std::optional<WindowStateRecord> file;
    std::optional<WindowReading> reading;
    std::optional<WindowStateRecord> written;
  };
  // The expected records show that visible is always written as true, and that a reading moves the
  // saved x and y into prev_x and prev_y.
  const Case cases[] = {
      {"never on screen, nothing saved", std::nullopt, std::nullopt, std::nullopt},
      // Read once when the stop came before the window reported itself.
      {"read once, nothing saved", std::nullopt, centred,
       WindowStateRecord{1280, 800, 320, 140, 0, 0, false, true, true, false}},
      {"never on screen, a saved record", saved, std::nullopt,
       WindowStateRecord{1000, 700, 100, 50, 90, 40, false, true, true, false}},
      {"read after a saved record", saved, centred,
       WindowStateRecord{1280, 800, 320, 140, 100, 50, false, true, true, false}},
  };
  for (const auto& c : cases) {
    // The second argument says whether a record came from a file; knows_window reports exactly
    // that.
    WindowStateTracker t(c.file.value_or(WindowStateRecord{}), c.file.has_value());
    EXPECT_EQ(t.knows_window(), c.file.has_value()) << c.name;
    if (c.reading) t.observe(*c.reading);
    EXPECT_EQ(t.exit_record(), c.written) << c.name;
  }
}

TEST(WindowTracker, AReadingOfAMaximizedWindowKeepsTheSizeItReturnsTo) {
  WindowStateTracker t({});
  t.observe({320, 140, 1280, 800, false, false, true});
  // A maximized reading does not overwrite the size and earlier position taken from the
  // unmaximized reading before it.
  t.observe({0, 0, 1920, 1080, true, false, true});
  const auto r = t.exit_record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 1280u);
  EXPECT_EQ(r->height, 800u);
  EXPECT_EQ(r->prev_x, 320);
  EXPECT_TRUE(r->maximized);
}

}  // namespace
}  // namespace quillary
