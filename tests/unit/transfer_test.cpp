// What the document transfer relies on in the core: a read answered with the file
// itself after the usual checks, sealed memory files accepted only when they cannot
// change, and a mapped body read in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "core/app_state.h"
#include "core/byte_buffer.h"
#include "core/file_commands.h"
#include "core/page_extension.h"
#include "core/sealed_file.h"
#include "core/unique_fd.h"
#include "test_support.h"

namespace quillary {
namespace {

using testing::TempDir;
using testing::write_file;

UniqueFd memory_file(const std::string& bytes, int seals) {
  UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seals) EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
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

TEST(Transfer, AMappedBodyIsReadInPlaceAndCopiedWhenReleased) {
  UniqueFd fd = memory_file(std::string(3 << 20, 'q'), kAllSeals);
  ByteBuffer body = ByteBuffer::map_readonly(fd.get(), 3 << 20);
  EXPECT_EQ(body.size(), std::size_t{3} << 20);
  EXPECT_EQ(body.view().substr(0, 3), "qqq");
  ByteBuffer moved = std::move(body);
  EXPECT_EQ(moved.view().back(), 'q');
  auto released = moved.release();
  EXPECT_EQ(released.size, std::size_t{3} << 20);
  ByteBuffer::free_released(released.data, released.capacity);
  EXPECT_TRUE(ByteBuffer::map_readonly(fd.get(), 0).empty());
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

}  // namespace
}  // namespace quillary
