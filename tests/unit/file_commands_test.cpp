/*
 * Tests for the two file commands. read_pdf answers with a permitted file's bytes raw. save_bytes
 * takes its target from a percent-encoded X-Path header and its data from a raw body, and replaces
 * the file through a temporary name beside it. Both refuse paths that are not on the AppState
 * allow-list and report system failures as the OS message with its error number. The save tests
 * check that refusals come before any file is touched, that whatever sits at the temporary name is
 * neither written through nor kept, and that a failed write or rename leaves the target as it was.
 */
#include "core/file_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/log.h"
#include "test_support.h"

namespace quillary {
namespace {

using testing::make_sparse;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Collects the host's log lines for one test.
class LogCapture {
 public:
  // Formats each record as level, target and message. Levels other than Warn and Info are all
  // written as OTHER.
  LogCapture() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      lines.push_back(std::string(level == LogLevel::Warn   ? "WARN "
                                  : level == LogLevel::Info ? "INFO "
                                                            : "OTHER ") +
                      std::string(target) + " " + std::string(message));
    });
  }
  // Removes the sink so nothing writes into lines once this object is gone.
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> lines;
};

// A raw call carries body as bytes and a JSON call carries it as text. X-Path is added only when a
// value is given, so a missing header can be tested.
CommandCall save_call(std::optional<std::string> x_path, std::string body,
                      CommandCall::BodyKind kind = CommandCall::BodyKind::Raw) {
  CommandCall call;
  call.command = "save_bytes";
  call.body_kind = kind;
  if (kind == CommandCall::BodyKind::Raw)
    call.raw_body = ByteBuffer(body);
  else
    call.json_body = std::move(body);
  if (x_path) call.headers.emplace_back("X-Path", *x_path);
  return call;
}

// Reading needs the path on the allow-list first. Once it is allowed, a missing file and a folder
// return the system's message and number rather than an error of the app's own.
TEST(ReadPdf, RefusesWhatWasNeverChosenAndPassesOnSystemErrors) {
  TempDir dir;
  AppState state(std::nullopt);
  write_file(dir.file("a.pdf"), "%PDF-1.7");
  auto reply = read_pdf(state, dir.file("a.pdf"));
  EXPECT_TRUE(reply.failed());
  EXPECT_EQ(reply.data, "This path was not opened through the app.");

  state.allow(dir.file("gone.pdf"));
  reply = read_pdf(state, dir.file("gone.pdf"));
  EXPECT_EQ(reply.data, "No such file or directory (os error 2)");

  state.allow(dir.path().string());
  reply = read_pdf(state, dir.path().string());
  EXPECT_EQ(reply.data, "Is a directory (os error 21)");
}

TEST(ReadPdf, AnswersWithTheWholeFileRaw) {
  TempDir dir;
  AppState state(std::nullopt);
  std::string bytes = "%PDF-1.7\n";
  // i*7 runs through every byte value, so the raw reply has to carry the file with no text
  // conversion.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);
  write_file(dir.file("doc.pdf"), bytes);
  state.allow(dir.file("doc.pdf"));  // as the save dialog would: reading is allowed too
  const auto reply = read_pdf(state, dir.file("doc.pdf"));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Raw);
  EXPECT_EQ(reply.bytes.view(), bytes);
}

// Files up to 314572800 bytes are read silently, larger ones up to 524288000 are read with one
// warning naming the size, and one byte more is refused without a warning. The name is reused, so
// the file is removed after each case.
TEST(ReadPdf, LimitsAndTheLargeFileWarning) {
  TempDir dir;
  AppState state(std::nullopt);
  struct Case {
    std::uintmax_t size;
    bool read;
    bool warned;
  } cases[] = {
      {314572800, true, false},
      {314572801, true, true},
      {524288000, true, true},
      {524288001, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto path = dir.file("big.pdf");
    make_sparse(path, c.size);
    state.allow(path);
    // A fresh capture per case, so only this read's records are counted.
    LogCapture log;
    const auto reply = read_pdf(state, path);
    if (c.read) {
      ASSERT_EQ(reply.kind, CommandReply::Kind::Raw);
      EXPECT_EQ(reply.bytes.size(), c.size);
    } else {
      EXPECT_EQ(reply.data, "File is larger than the 500 MB limit.");
    }
    if (c.warned) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0],
                "WARN quillary opening very large PDF (" + std::to_string(c.size) + " bytes)");
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
    std::filesystem::remove(path);
  }
}

// decode_x_path accepts only printable ASCII and tab in the raw header. It decodes %XX in either
// case and leaves '+', and a '%' without two hex digits, as they are. The decoded bytes must then
// be valid UTF-8, so overlong forms, surrogates, cut sequences and lone continuation bytes are
// refused.
TEST(XPath, HeaderChecksAndPercentDecoding) {
  struct Case {
    std::string value;
    std::optional<std::string> decoded;
    std::string error;
  } cases[] = {
      {"/tmp/a%20b.pdf", "/tmp/a b.pdf", ""},
      {"/tmp/a b+c.pdf", "/tmp/a b+c.pdf", ""},  // raw space and plus pass, plus stays
      {"/tmp/a%2Bb.pdf", "/tmp/a+b.pdf", ""},
      {"/tmp/100%.pdf", "/tmp/100%.pdf", ""},  // "%" without two hex digits stays
      {"/tmp/x%4", "/tmp/x%4", ""},
      {"/tmp/x%zz", "/tmp/x%zz", ""},
      {"/tmp/%C3%A9t%c3%a9.pdf", "/tmp/\xC3\xA9t\xC3\xA9.pdf", ""},
      {"/tmp/\ttab", "/tmp/\ttab", ""},
      {"/tmp/%F0%9F%93%84.pdf", "/tmp/\xF0\x9F\x93\x84.pdf", ""},
      {"/tmp/%80.pdf", std::nullopt, "bad x-path encoding"},  // lone continuation byte
      {"/tmp/%C3.pdf", std::nullopt, "bad x-path encoding"},  // cut sequence
      {"/tmp/%E2%82", std::nullopt, "bad x-path encoding"},
      {"/tmp/%C0%AF", std::nullopt, "bad x-path encoding"},      // overlong
      {"/tmp/%ED%A0%80", std::nullopt, "bad x-path encoding"},   // surrogate
      {"/tmp/\xC3\xA9.pdf", std::nullopt, "bad x-path header"},  // raw byte above 0x7E
      {"/tmp/\x7F", std::nullopt, "bad x-path header"},
      {"/tmp/\n", std::nullopt, "bad x-path header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto result = decode_x_path(c.value);
    EXPECT_EQ(result.path, c.decoded);
    // On success the error is empty, and on failure the path is empty; both are checked on every
    // row.
    EXPECT_EQ(result.error, c.error);
  }
}

// Only the last name's extension is replaced, so the temporary file stays in the target's folder.
// A name with no extension, or only a leading dot, gets the suffix added, and a dot in a folder
// name is ignored.
TEST(TemporaryPath, ReplacesTheExtensionInTheSameFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/report.pdf", "/d/report.quillary-tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar.quillary-tmp"},
      {"/d/notes.", "/d/notes.quillary-tmp"},
      {"/d/README", "/d/README.quillary-tmp"},
      {"/d/.profile", "/d/.profile.quillary-tmp"},
      {"/d.x/plain", "/d.x/plain.quillary-tmp"},
      {"rel.pdf", "rel.quillary-tmp"},
      // A target named like a temporary file still gets one of its own.
      {"/d/x.quillary-tmp", "/d/x.quillary-tmp.quillary-tmp"},
      {"/d/.quillary-tmp", "/d/.quillary-tmp.quillary-tmp"},
  };
  for (const auto& [target, temp] : cases) EXPECT_EQ(temporary_path_for(target).string(), temp);
}

// A JSON body without a header still reports the missing header, so header, encoding and
// allow-list checks come before the body kind. Afterwards the target still holds "old" and no
// temporary file exists.
TEST(SaveBytes, EveryRefusalComesBeforeAnyFileIsTouched) {
  TempDir dir;
  AppState state(std::nullopt);
  const auto target = dir.file("out.pdf");
  const std::string encoded = dir.file("out.pdf");
  write_file(target, "old");
  struct Case {
    CommandCall call;
    const char* error;
  } cases[] = {
      {save_call(std::nullopt, "{}", CommandCall::BodyKind::Json), "missing x-path header"},
      {save_call(std::nullopt, "bytes"), "missing x-path header"},
      {save_call(encoded + "\xC3\xA9", "bytes"), "bad x-path header"},
      {save_call(encoded + "%FF", "bytes"), "bad x-path encoding"},
      {save_call(encoded, "bytes"), "This save path was not chosen through the dialog."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(save_bytes(state, c.call).data, c.error);
  }
  // Only once the target is allowed can the body kind become the reason for refusal.
  state.allow(target);
  EXPECT_EQ(save_bytes(state, save_call(encoded, "{}", CommandCall::BodyKind::Json)).data,
            "expected raw binary body");
  // "%" not followed by two hex digits is a literal "%" and tested like any path.
  EXPECT_EQ(save_bytes(state, save_call(encoded + "%", "x")).data,
            "This save path was not chosen through the dialog.");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.quillary-tmp")));
}

// é is sent percent-encoded in both hex cases, beside a raw space and plus, and must decode to the
// allowed UTF-8 name. The reply is JSON null, only the new bytes remain, no temporary file is
// left, and one info record gives the count.
TEST(SaveBytes, WritesThroughTheTemporaryFileAndLogs) {
  TempDir dir;
  AppState state(std::nullopt);
  const auto target = dir.file("r\xC3\xA9sum\xC3\xA9 +1.pdf");
  write_file(target, "an older and longer content");
  ::chmod(target.c_str(), 0600);
  state.allow(target);
  LogCapture log;
  const auto reply =
      save_bytes(state, save_call((dir.path() / "r%C3%A9sum%c3%a9 +1.pdf").string(), "new bytes"));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Json);
  EXPECT_EQ(reply.data, "null");
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_FALSE(std::filesystem::exists(dir.file("r\xC3\xA9sum\xC3\xA9 +1.quillary-tmp")));
  // The target was set to owner read and write before the save, and the replaced file must keep
  // that mode.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "INFO quillary saved 9 bytes");

  // An empty body still creates the file, at zero length, and is logged as 0 bytes.
  const auto empty = dir.file("empty.pdf");
  state.allow(empty);
  EXPECT_EQ(save_bytes(state, save_call(empty, "")).data, "null");
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_EQ(log.lines.back(), "INFO quillary saved 0 bytes");
}

// Whatever occupies the temporary name, the save must not write through it, change the mode of a
// link's target, or create a dangling link's target. It must end with the target as a regular file
// owned by this user, with its old mode and the new bytes, and nothing at the temporary name.
TEST(SaveBytes, NeverWritesThroughOrKeepsWhatSitsAtTheTemporaryName) {
  struct Case {
    const char* what;
    std::function<void(const std::string& temp, const std::string& victim)> plant;
  } cases[] = {
      {"a link to another file",
       [](const std::string& temp, const std::string& victim) {
         std::filesystem::create_symlink(victim, temp);
       }},
      {"a dangling link",
       [](const std::string& temp, const std::string& victim) {
         std::filesystem::create_symlink(victim + ".new", temp);
       }},
      {"another user's file",
       [](const std::string& temp, const std::string&) {
         write_file(temp, "planted by another user");
         ::chmod(temp.c_str(), 0666);
         // Only root can hand the file to another owner; otherwise the planted file stays this
         // user's but is writable by all.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
         }
       }},
      {"a leftover of a killed save",
       [](const std::string& temp, const std::string&) { write_file(temp, "half a docu"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, elsewhere;
    AppState state(std::nullopt);
    const auto target = dir.file("out.pdf");
    const auto temp = dir.file("out.quillary-tmp");
    const auto victim = elsewhere.file("victim");
    write_file(target, "old");
    ::chmod(target.c_str(), 0640);
    write_file(victim, "the victim's own bytes");
    ::chmod(victim.c_str(), 0604);
    c.plant(temp, victim);
    state.allow(target);

    EXPECT_EQ(save_bytes(state, save_call(target, "new bytes")).data, "null");
    EXPECT_EQ(read_file(victim), "the victim's own bytes");
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // A dangling link must not be followed into creating the file it points to.
    EXPECT_FALSE(std::filesystem::exists(victim + ".new"));
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(read_file(target), "new bytes");
    // symlink_status looks at the name itself, so a link left behind counts as well as a file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
  }
}

// A target already ending in the temporary suffix gets a longer temporary name of its own, so the
// target is replaced by one rename and no second-level temporary file remains.
TEST(SaveBytes, ATargetNamedLikeATemporaryFileIsStillReplacedInOneRename) {
  TempDir dir;
  AppState state(std::nullopt);
  const auto target = dir.file("notes.quillary-tmp");
  write_file(target, "old");
  state.allow(target);
  EXPECT_EQ(save_bytes(state, save_call(target, "new")).data, "null");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(target + ".quillary-tmp"));
}

TEST(FileCommands, APathHoldingNulNeverMatches) {
  TempDir dir;
  AppState state(std::nullopt);
  std::filesystem::create_directory(dir.file("x"));
  const auto out = dir.file("x/out.pdf");
  write_file(out, "%PDF-old");
  state.allow(out);
  // "/…/x\0out.pdf" has the same components as "/…/x/out.pdf" once NUL is taken for a
  // separator, and the file system would stop reading it at the NUL.
  const std::string with_nul = dir.file("x") + std::string("\0out.pdf", 8);
  EXPECT_EQ(read_pdf(state, with_nul).data, "This path was not opened through the app.");
  std::string encoded;
  // Each '/' of the folder is written as %2F, so the decoded header holds the same bytes as
  // with_nul. Both a NUL before the last name and a trailing NUL must be refused.
  for (char c : dir.file("x")) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  for (const std::string& x_path : {encoded + "%00out.pdf", dir.file("x/out.pdf") + "%00"}) {
    SCOPED_TRACE(x_path);
    EXPECT_EQ(save_bytes(state, save_call(x_path, "new")).data,
              "This save path was not chosen through the dialog.");
  }
  // Neither the file nor a temporary file for the path cut at the NUL was written.
  EXPECT_EQ(read_file(out), "%PDF-old");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.quillary-tmp")));
}

// Only the size is set past kMaxSaveBytes. The refusal comes from the length alone, before the
// target or a temporary file is touched.
TEST(SaveBytes, ABodyAboveTheSaveLimitIsRefused) {
  TempDir dir;
  AppState state(std::nullopt);
  const auto target = dir.file("big.pdf");
  write_file(target, "old");
  state.allow(target);
  CommandCall call = save_call(target, "");
  // Mapped but never touched: no memory is spent on it.
  call.raw_body.reserve(kMaxSaveBytes + 1);
  call.raw_body.set_size(kMaxSaveBytes + 1);
  EXPECT_EQ(save_bytes(state, call).data, "File is larger than the 500 MB limit.");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.file("big.quillary-tmp")));
}

// A folder at the temporary name makes its creation fail with the system error and leaves the
// target alone. A target in a missing folder fails in the same way with its own error.
TEST(SaveBytes, AFailedCreateLeavesTheTargetAndReportsTheSystemError) {
  TempDir dir;
  AppState state(std::nullopt);
  const auto target = dir.file("out.pdf");
  write_file(target, "old");
  std::filesystem::create_directory(dir.file("out.quillary-tmp"));  // the temporary name is taken
  state.allow(target);
  EXPECT_EQ(save_bytes(state, save_call(target, "new")).data, "Is a directory (os error 21)");
  EXPECT_EQ(read_file(target), "old");

  const auto missing = dir.file("no-such-folder/x.pdf");
  state.allow(missing);
  EXPECT_EQ(save_bytes(state, save_call(missing, "new")).data,
            "No such file or directory (os error 2)");
}

// RLIMIT_FSIZE at 4096 makes the write fail with EFBIG. SIGXFSZ is ignored first because its
// default action would end the test process. Limit and handler are both restored before any
// assertion.
TEST(SaveBytes, AWriteThatFailsPartWayLeavesTheTemporaryFileAsItWas) {
  TempDir dir;
  AppState state(std::nullopt);
  const auto target = dir.file("out.pdf");
  write_file(target, "old");
  state.allow(target);
  // A file size limit makes the write stop after 4096 bytes with EFBIG.
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The error text carries the error number, the target is untouched, and the temporary file holds
  // the 4096 bytes that were written.
  const auto reply = save_bytes(state, save_call(target, std::string(10000, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(reply.data, "File too large (os error 27)");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(std::filesystem::file_size(dir.file("out.quillary-tmp")), 4096u);
}

// With a folder as the target, writing the temporary file succeeds but the rename fails. The
// temporary file is then deleted, the folder's contents are kept, and no save record is logged.
TEST(SaveBytes, AFailedRenameDeletesTheTemporaryFileAndLeavesTheTarget) {
  TempDir dir;
  AppState state(std::nullopt);
  const auto target = dir.file("taken");
  std::filesystem::create_directory(target);
  write_file(target + "/inside", "keep");
  state.allow(target);
  LogCapture log;
  EXPECT_EQ(save_bytes(state, save_call(target, "new")).data, "Is a directory (os error 21)");
  EXPECT_EQ(read_file(target + "/inside"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir.file("taken.quillary-tmp")));
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace quillary
