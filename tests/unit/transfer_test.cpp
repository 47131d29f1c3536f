// What the document transfer relies on in the core: a read answered with the file
// itself after the usual checks, sealed memory files accepted only when they cannot
// change, and a save body written file to file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/app_state.h"
#include "core/file_commands.h"
#include "core/page_extension.h"
#include "core/sealed_file.h"
#include "core/unique_fd.h"
#include "test_support.h"

namespace quillary {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

UniqueFd memory_file(const std::string& bytes, int seals) {
  UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seals) {
    EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

constexpr int kAllSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

TEST(Transfer, ReadAnswersWithTheOpenFileAfterTheSameChecks) {
  TempDir dir;
  AppState state(std::nullopt);
  write_file(dir.file("a.pdf"), "%PDF-1.7 body");
  EXPECT_EQ(read_pdf(state, dir.file("a.pdf"), ReadReply::OpenFile).data,
            "This path was not opened through the app.");
  state.allow(dir.file("a.pdf"));
  auto reply = read_pdf(state, dir.file("a.pdf"), ReadReply::OpenFile);
  ASSERT_EQ(reply.kind, CommandReply::Kind::OpenFile);
  EXPECT_EQ(reply.file_size, 13u);
  char buf[32] = {};
  EXPECT_EQ(::pread(reply.file.get(), buf, sizeof buf, 0), 13);
  EXPECT_EQ(std::string(buf), "%PDF-1.7 body");
  // Read-only: nothing can be written through it.
  EXPECT_EQ(::write(reply.file.get(), "x", 1), -1);
  // A folder has no length to hand over.
  state.allow(dir.path().string());
  EXPECT_TRUE(read_pdf(state, dir.path().string(), ReadReply::OpenFile).failed());
}

TEST(Transfer, SealedFilesAreTakenOnlyWhenTheyCannotChange) {
  struct Case {
    int seals;
    std::uint64_t announced;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {kAllSeals, 5, nullptr},
      {0, 5, "save data not sealed"},
      {F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL, 5, "save data not sealed"},   // still writable
      {F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_SEAL, 5, "save data not sealed"},  // may grow
      {kAllSeals, 4, "save data size mismatch"},
      {kAllSeals, 6, "save data size mismatch"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = memory_file("hello", c.seals);
    const auto refusal = sealed_file_refusal(fd.get(), c.announced);
    if (c.refusal)
      EXPECT_EQ(refusal.value_or("accepted"), c.refusal) << c.seals << " " << c.announced;
    else
      EXPECT_FALSE(refusal) << *refusal;
  }
  // An ordinary file can never be sealed.
  TempDir dir;
  write_file(dir.file("real.pdf"), "hello");
  UniqueFd real(::open(dir.file("real.pdf").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(sealed_file_refusal(real.get(), 5).value_or(""), "save data not sealed");
}

TEST(Transfer, ASealedBodyIsCopiedFileToFileWhateverEachCallTakes) {
  TempDir dir;
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  UniqueFd source = memory_file(bytes, kAllSeals);  // its own offset stands at its end
  struct Case {
    int extra_flags;  // O_APPEND: sendfile refuses it, so read and write take over
    std::size_t step;
  };
  for (const Case c :
       {Case{0, kCopyStep}, Case{0, 65537}, Case{O_APPEND, kCopyStep}, Case{O_APPEND, 4097}}) {
    const std::string out = dir.file("out.pdf");
    std::filesystem::remove(out);
    UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | c.extra_flags, 0600));
    ASSERT_EQ(::write(fd.get(), "head:", 5), 5);  // written after what the file holds
    EXPECT_EQ(copy_file_bytes(fd.get(), source.get(), bytes.size(), c.step), 0);
    fd.reset();
    EXPECT_TRUE(read_file(out) == "head:" + bytes) << c.extra_flags << " " << c.step;
  }
  // A source shorter than announced is an error, never a short file called saved.
  for (const int flags : {0, O_APPEND}) {
    UniqueFd fd(
        ::open(dir.file("short.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600));
    EXPECT_EQ(copy_file_bytes(fd.get(), source.get(), bytes.size() + 1), EIO) << flags;
  }
}

TEST(Transfer, SaveWritesAFileBodyThroughTheAtomicSave) {
  TempDir dir;
  AppState state(std::nullopt);
  const std::string target = dir.file("out.pdf");
  write_file(target, "old");
  ::chmod(target.c_str(), 0600);
  state.allow(target);
  CommandCall call;
  call.command = "save_bytes";
  call.body_kind = CommandCall::BodyKind::Raw;
  call.headers = {{"x-path", target}};
  call.raw_file = memory_file("%PDF-1.7 new", kAllSeals);
  call.raw_file_size = 12;
  EXPECT_EQ(save_bytes(state, call).kind, CommandReply::Kind::Json);
  EXPECT_EQ(read_file(target), "%PDF-1.7 new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.quillary-tmp")));
  // Announced longer than it is: the save fails and the target stays as it was.
  call.raw_file = memory_file("%PDF-1.7 cut", kAllSeals);
  call.raw_file_size = 100;
  EXPECT_EQ(save_bytes(state, call).data, "Input/output error (os error 5)");
  EXPECT_EQ(read_file(target), "%PDF-1.7 new");
}

TEST(Transfer, TheExtensionIsLookedForBesideTheProgramThenInAnInstalledLayout) {
  TempDir dir;
  const std::filesystem::path exe = dir.path() / "bin" / "quillary";
  const auto dirs = page_extension_dirs(exe);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], dir.path() / "bin" / "webext");
  EXPECT_EQ(dirs[1], dir.path() / "lib" / "quillary" / "webext");
  EXPECT_FALSE(find_page_extension_dir(exe));
  std::filesystem::create_directories(dirs[1]);
  write_file((dirs[1] / kPageExtensionFile).string(), "");
  EXPECT_EQ(find_page_extension_dir(exe), dirs[1]);
  std::filesystem::create_directories(dirs[0]);
  write_file((dirs[0] / kPageExtensionFile).string(), "");
  EXPECT_EQ(find_page_extension_dir(exe), dirs[0]);
}

TEST(Transfer, TheDesktopModuleIsLookedForBesideTheProgramThenInAnInstalledLayout) {
  TempDir dir;
  const std::filesystem::path exe = dir.path() / "bin" / "quillary";
  const auto dirs = program_module_dirs(exe);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], dir.path() / "bin");
  EXPECT_EQ(dirs[1], dir.path() / "lib" / "quillary");
  EXPECT_EQ(module_places(dirs, "m.so"), (dir.path() / "bin" / "m.so").string() + ", " +
                                             (dir.path() / "lib" / "quillary" / "m.so").string());
  EXPECT_FALSE(find_module_dir(dirs, "m.so"));
  std::filesystem::create_directories(dirs[1] / "m.so");  // a folder of that name is no module
  EXPECT_FALSE(find_module_dir(dirs, "m.so"));
  std::filesystem::create_directories(dirs[0]);
  write_file((dirs[0] / "m.so").string(), "");
  EXPECT_EQ(find_module_dir(dirs, "m.so"), dirs[0]);
}

}  // namespace
}  // namespace quillary
