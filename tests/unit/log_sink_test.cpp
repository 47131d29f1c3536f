/*
 * Checks the log sink. format_log_line builds one bracketed line from time, source, level and
 * message. LogSink::open creates the folder and prepares each named file. Each write at Info or
 * above then appends the same line to both files, starting afresh any file the line would push
 * past the cap. write_at takes an explicit time so that line lengths are fixed and rotation points
 * can be computed.
 */
#include "core/log_sink.h"

#include <filesystem>
#include <regex>
#include <thread>

#include "test_support.h"

namespace quillary {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

using namespace std::chrono;

// The date and time are zero-padded and the level is upper case; an empty message still leaves the
// space before the newline.
TEST(LogLine, Format) {
  auto when = sys_days{year{2024} / 3 / 7} + hours{4} + minutes{5} + seconds{9};
  EXPECT_EQ(format_log_line(when, "quillary", LogLevel::Info, "saved 12 bytes"),
            "[2024-03-07][04:05:09][quillary][INFO] saved 12 bytes\n");
  EXPECT_EQ(format_log_line(when, "Gtk", LogLevel::Warn, ""),
            "[2024-03-07][04:05:09][Gtk][WARN] \n");
  EXPECT_EQ(format_log_line(when, "x", LogLevel::Error, "e"),
            "[2024-03-07][04:05:09][x][ERROR] e\n");
}

class LogSinkTest : public ::testing::Test {
 protected:
  // The folder sits two levels below the temp dir and does not exist yet, stdout is off, and the
  // cap can be lowered per test.
  LogSettings settings(std::uint64_t cap = kLogFileCap) {
    LogSettings s;
    s.folder = (dir.path() / "com.korvane.quillary" / "logs").string();
    s.file_names = {"Quillary.log", "quillary.log"};
    s.to_stdout = false;
    s.cap = cap;
    return s;
  }
  std::string log(const char* name) {
    return (dir.path() / "com.korvane.quillary/logs" / name).string();
  }
  TempDir dir;
};

// Debug and Trace lines are dropped, and each file receives exactly the two kept lines in order.
TEST_F(LogSinkTest, CreatesFolderAndWritesBothFilesFromInfoUp) {
  LogSink sink;
  ASSERT_EQ(sink.open(settings()), std::nullopt);
  sink.write(LogLevel::Debug, "quillary", "dropped");
  sink.write(LogLevel::Trace, "quillary", "dropped");
  sink.write(LogLevel::Info, "quillary", "one");
  sink.write(LogLevel::Error, "WebKit", "two");
  std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(quillary|WebKit)\]\[(INFO|ERROR)\] (one|two)\n)");
  for (const char* name : {"Quillary.log", "quillary.log"}) {
    std::string text = read_file(log(name));
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    // The first newline splits the two lines, and each must match the format on its own.
    auto split = text.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(text.substr(0, split), line)) << text;
    EXPECT_TRUE(std::regex_match(text.substr(split), line)) << text;
  }
}

// Rotation is decided per file. A file with 10 bytes left cannot take a 40-byte line, so it is
// deleted and then holds only the new line. The file with 100 bytes left simply grows by 40.
TEST_F(LogSinkTest, RotatesWhenTheLineWouldPassTheCap) {
  std::filesystem::create_directories(settings().folder);
  write_file(log("Quillary.log"), std::string(kLogFileCap - 10, 'a'));
  write_file(log("quillary.log"), std::string(kLogFileCap - 100, 'b'));
  LogSink sink;
  ASSERT_EQ(sink.open(settings()), std::nullopt);
  // A 40-byte line: 10 bytes short of the cap is not enough room.
  auto when = sys_days{year{2024} / 1 / 1};
  std::string line = format_log_line(when, "app", LogLevel::Info, "saved");
  ASSERT_EQ(line.size(), 40u);
  sink.write_at(when, LogLevel::Info, "app", "saved");
  EXPECT_EQ(read_file(log("Quillary.log")), line);  // deleted, then begun afresh
  EXPECT_EQ(read_file(log("quillary.log")).size(), kLogFileCap - 100 + 40);  // still fits
}

// Rotation happens only when size plus line exceeds the cap: a file exactly line.size() short ends
// at the cap and is kept.
TEST_F(LogSinkTest, ExactlyAtTheCapIsNotRotated) {
  auto when = sys_days{year{2024} / 1 / 1};
  std::string line = format_log_line(when, "quillary", LogLevel::Info, "1234");
  std::filesystem::create_directories(settings().folder);
  write_file(log("Quillary.log"), std::string(kLogFileCap - line.size(), 'a'));
  LogSink sink;
  ASSERT_EQ(sink.open(settings()), std::nullopt);
  sink.write_at(when, LogLevel::Info, "quillary", "1234");
  EXPECT_EQ(std::filesystem::file_size(log("Quillary.log")), kLogFileCap);
}

// At open, a file at or above the cap is left empty, while one a byte below is left alone.
TEST_F(LogSinkTest, FileAtOrOverTheCapIsDeletedAtStart) {
  std::filesystem::create_directories(settings().folder);
  write_file(log("Quillary.log"), std::string(kLogFileCap, 'a'));
  write_file(log("quillary.log"), std::string(kLogFileCap - 1, 'b'));
  LogSink sink;
  ASSERT_EQ(sink.open(settings()), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(log("Quillary.log")), 0u);
  EXPECT_EQ(std::filesystem::file_size(log("quillary.log")), kLogFileCap - 1);
}

// An empty file takes any line whole, even 500 bytes against a cap of 100, so an oversized line is
// never split or lost.
TEST_F(LogSinkTest, EmptyFileTakesALineLongerThanTheCap) {
  LogSink sink;
  ASSERT_EQ(sink.open(settings(100)), std::nullopt);
  std::string huge(500, 'h');
  sink.write(LogLevel::Info, "quillary", huge);
  auto first = std::filesystem::file_size(log("Quillary.log"));
  EXPECT_GT(first, 500u);
  // The next line finds a non-empty file over the cap: it starts afresh.
  sink.write(LogLevel::Info, "quillary", "next");
  EXPECT_NE(read_file(log("Quillary.log")).find("] next\n"), std::string::npos);
  EXPECT_EQ(read_file(log("Quillary.log")).find(huge), std::string::npos);
}

// A regular file where a folder is needed makes creation fail, and open returns the error text,
// which carries the OS error wording.
TEST_F(LogSinkTest, UncreatableFolderIsReported) {
  write_file(dir.file("blocker"), "x");
  LogSettings s = settings();
  s.folder = dir.file("blocker") + "/logs";
  LogSink sink;
  auto error = sink.open(s);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("os error"), std::string::npos);
}

// Four threads write 200 lines each. All 800 lines must be present and whole, so concurrent writes
// never interleave inside a line.
TEST_F(LogSinkTest, ConcurrentWritersKeepWholeLines) {
  LogSink sink;
  ASSERT_EQ(sink.open(settings()), std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) sink.write(LogLevel::Info, "t" + std::to_string(t), "line");
    });
  }
  for (auto& th : threads) th.join();
  std::string text = read_file(log("quillary.log"));
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[t\d\]\[INFO\] line)");
  std::size_t count = 0, start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line));
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, 800u);
}

}  // namespace
}  // namespace quillary
