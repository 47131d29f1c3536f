/*
 * Covers what a second launch of the program causes in the running one. It checks the
 * NUL-separated hand-over message and the running side's reaction: restore the window, then permit
 * and announce the first existing PDF named. It also covers how file drops grant read access only,
 * and how the serial queue defers work that arrives while a job is still running. FakeCommandHost
 * records calls and events; AppState answers the permission checks.
 */
#include "core/second_launch.h"

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/file_commands.h"
#include "core/file_drop.h"
#include "core/serial_queue.h"
#include "fake_command_host.h"
#include "test_support.h"

namespace quillary {
namespace {

using testing::FakeCommandHost;
using testing::make_sparse;
using testing::TempDir;
using testing::write_file;

TEST(Handover, MessageFormatAndParsing) {
  // Each field, the working folder first, ends with a NUL. That gives 8 + 18 + 8 + 3 = 37 bytes.
  const std::string data = encode_handover("/home/u", {"/usr/bin/quillary", "a b.pdf", "-x"});
  EXPECT_EQ(data, std::string("/home/u\0/usr/bin/quillary\0a b.pdf\0-x\0", 37));

  // Any name a POSIX file system allows comes back as it went, byte for byte.
  const std::vector<std::vector<std::string>> arg_lists = {
      {"quillary", "a|report.pdf"},
      {"quillary", "|", "||x|.pdf|"},
      {"quillary", "line\nfeed.pdf", "tab\tand space .pdf", " "},
      {"quillary", "caf\xE9.pdf", "\xFF\xFE", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"quillary", "", "", "last.pdf"},
      {"quillary"},
      {},
  };
  // Every argument list is paired with every folder, including an empty one, bytes that are not
  // UTF-8, and '|' characters. SCOPED_TRACE labels the failing pair.
  for (const auto& args : arg_lists) {
    for (const std::string cwd : {"/w", "/dir|with|bars", "/odd\xE9\n", ""}) {
      SCOPED_TRACE(cwd + " " + std::to_string(args.size()));
      const auto h = parse_handover(encode_handover(cwd, args));
      ASSERT_TRUE(h);
      EXPECT_EQ(h->working_directory, cwd);
      EXPECT_EQ(h->args, args);
    }
  }

  // A message that is not whole fields is refused.
  for (const std::string& bad : {std::string(), std::string("/w"), std::string("/w\0prog", 7)})
    EXPECT_FALSE(parse_handover(bad)) << bad;
}

TEST(SecondInstance, RestoresThenAnnouncesTheFirstExistingPdf) {
  TempDir dir;
  write_file(dir.file("one.PDF"), "1");
  write_file(dir.file("two.pdf"), "22");
  write_file(dir.file("notes.txt"), "x");
  AppState state(std::nullopt);
  FakeCommandHost host;

  // With no file arguments, the window is only restored and no event is sent.
  on_second_instance({"quillary"}, "/", state, host);
  EXPECT_EQ(host.calls, std::vector<std::string>{"restore"});
  EXPECT_TRUE(host.events.empty());

  // A missing file and a non-PDF are neither announced nor permitted.
  on_second_instance({"quillary", dir.file("missing.pdf"), dir.file("notes.txt")}, "/", state,
                     host);
  EXPECT_TRUE(host.events.empty());
  EXPECT_FALSE(state.is_allowed(dir.file("notes.txt")));

  // The extension check ignores case. Only the first existing PDF is announced and permitted, so
  // two.pdf stays forbidden.
  on_second_instance({"quillary", dir.file("one.PDF"), dir.file("two.pdf")}, "/", state, host);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "open-file");
  EXPECT_EQ(host.events[0].second,
            "{\"path\":\"" + dir.file("one.PDF") + "\",\"name\":\"one.PDF\",\"size\":1}");
  EXPECT_TRUE(state.is_allowed(dir.file("one.PDF")));
  EXPECT_FALSE(state.is_allowed(dir.file("two.pdf")));

  // A relative argument is taken in the second launch's own folder.
  on_second_instance({"quillary", "two.pdf"}, dir.path().string(), state, host);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_TRUE(state.is_allowed(dir.file("two.pdf")));

  // A sparse file gives a large size without using disk. It is permitted, yet no open-file event
  // follows.
  make_sparse(dir.file("huge.pdf"), 524288001);
  on_second_instance({"quillary", dir.file("huge.pdf")}, "/", state, host);
  EXPECT_EQ(host.events.size(), 2u);  // permitted, but nothing to show
  EXPECT_TRUE(state.is_allowed(dir.file("huge.pdf")));
}

TEST(FileDrop, PermitsDroppedFilesAndSendsTheirRecords) {
  TempDir dir;
  write_file(dir.file("a.pdf"), "123");
  write_file(dir.file("b \"q\".png"), "1");
  std::filesystem::create_directory(dir.file("folder"));
  AppState state(std::nullopt);
  FakeCommandHost host;
  // Of the four paths, only the files that exist go in the event. The folder and the missing path
  // are dropped, quotes in names are escaped, and the whole number 120 is written as 120.0.
  handle_files_dropped(
      {dir.file("a.pdf"), dir.file("folder"), dir.file("missing"), dir.file("b \"q\".png")}, 120,
      48.5, state, host);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "files-dropped");
  const std::string d = dir.path().string();
  EXPECT_EQ(host.events[0].second,
            "{\"files\":[{\"path\":\"" + d +
                "/a.pdf\",\"name\":\"a.pdf\",\"size\":3},"
                "{\"path\":\"" +
                d + "/b \\\"q\\\".png\",\"name\":\"b \\\"q\\\".png\",\"size\":1}]," +
                "\"x\":120.0,\"y\":48.5}");
  // Read, yes; written, only once chosen in the save dialog.
  EXPECT_TRUE(state.is_readable(dir.file("a.pdf")));
  // Dropping grants read access only; the write check still fails.
  EXPECT_FALSE(state.is_allowed(dir.file("a.pdf")));
  EXPECT_FALSE(state.is_readable(dir.file("folder")));
  EXPECT_EQ(read_pdf(state, dir.file("a.pdf")).bytes.view(), "123");
  CommandCall save;
  save.body_kind = CommandCall::BodyKind::Raw;
  save.raw_body = ByteBuffer("overwritten");
  save.headers = {{"x-path", dir.file("a.pdf")}};
  // Saving to a path that was only dropped is refused, and the file keeps its bytes.
  EXPECT_EQ(save_bytes(state, save).data, "This save path was not chosen through the dialog.");
  EXPECT_EQ(testing::read_file(dir.file("a.pdf")), "123");
  state.allow(dir.file("a.pdf"));  // the save dialog chose it
  // Once the path is allowed, the save succeeds and replies with JSON null.
  EXPECT_EQ(save_bytes(state, save).data, "null");

  // A drop with nothing usable sends no event, so the count stays 1.
  handle_files_dropped({dir.file("folder")}, 0, 0, state, host);
  EXPECT_EQ(host.events.size(), 1u);
}

TEST(SerialQueue, WorkArrivingDuringANestedLoopWaitsItsTurn) {
  SerialQueue queue;
  std::vector<std::string> order;
  queue.run([&] {
    order.push_back("dialog opens");
    // What a nested event loop would dispatch while the dialog is open:
    queue.run([&] { order.push_back("command"); });
    queue.run([&] {
      order.push_back("menu");
      queue.run([&] { order.push_back("nested later"); });
    });
    // The two jobs queued so far are waiting. "nested later" is queued only when "menu" runs, and
    // it runs after it.
    EXPECT_EQ(queue.waiting(), 2u);
    order.push_back("dialog closes");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"dialog opens", "dialog closes", "command", "menu",
                                             "nested later"}));
  EXPECT_FALSE(queue.busy());

  // The exception reaches the caller, and the queue still runs the next job.
  EXPECT_THROW(queue.run([] { throw std::runtime_error("x"); }), std::runtime_error);
  bool ran = false;
  queue.run([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quillary
