/*
 * Unit tests for the app's core state: how paths compare under Windows and POSIX rules, the list
 * of paths the page may touch, the start-up file that is handed over once, the lock that ends the
 * program after a holder threw, file records with their size limit, the reversible text form of
 * path bytes, the JSON form of an opened file and the choice of a PDF from the command line. The
 * allow-list tests expect AppState to fold spellings by the same component rules that the first
 * test checks on paths_equal and PathHash.
 */
#include "core/app_state.h"

#include <filesystem>
#include <thread>

#include "core/path_rules.h"
#include "core/pdf_arg.h"
#include "core/text.h"
#include "test_support.h"

namespace quillary {
namespace {

using testing::make_sparse;
using testing::TempDir;
using testing::write_file;

// A pair of spellings, and whether they name the same path under Windows rules and under POSIX
// rules.
struct EqualityCase {
  const char* a;
  const char* b;
  bool windows;
  bool posix;
};

// Each row is checked under both rule sets. Where a pair is equal, the two hashes must match as
// well, or a set keyed by PathHash would keep two entries for one path.
TEST(PathRules, EqualityByComponents) {
  const EqualityCase cases[] = {
      // Separators, repeats, trailing separators and "." components.
      {"c:/docs//a.pdf", "C:\\docs\\a.pdf", true, false},
      {"/home/u/a.pdf", "/home//u/./a.pdf", true, true},
      {"/home/u/", "/home/u", true, true},
      {"a/./b", "a/b", true, true},
      {"./a", "a", false, false},  // a leading "." counts
      {"/./a", "/a", true, true},
      // Case of names counts; ".." is never resolved.
      {"/home/U/a.pdf", "/home/u/a.pdf", false, false},
      {"/home/u/../u/a.pdf", "/home/u/a.pdf", false, false},
      {"C:\\Docs\\a.pdf", "c:\\docs\\a.pdf", false, false},
      // Root and relative differ; a drive letter ignores case only on Windows.
      {"/a", "a", false, false},
      {"C:a", "c:a", true, false},
      // On POSIX a backslash is a name character.
      {"/tmp/x\\y.pdf", "/tmp/x/y.pdf", true, false},
      {"/tmp/x\\y.pdf", "/tmp/x\\y.pdf", true, true},
  };
  for (const auto& c : cases) {
    // One loop runs every row, so the pair labels any failure.
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(paths_equal(c.a, c.b, PathRules::Windows), c.windows);
    EXPECT_EQ(paths_equal(c.a, c.b, PathRules::Posix), c.posix);
    // Hashes are compared only for equal pairs. Unequal paths may still collide, so no inequality
    // is asserted.
    PathHash win{PathRules::Windows}, posix{PathRules::Posix};
    if (c.windows) {
      EXPECT_EQ(win(c.a), win(c.b));
    }
    if (c.posix) {
      EXPECT_EQ(posix(c.a), posix(c.b));
    }
  }
}

// A trailing separator or "." is dropped before the last name is taken. A path ending in "..", the
// root, "." and the empty path give an empty name rather than a parent's name.
TEST(PathRules, FinalComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.pdf", "b.pdf"}, {"b.pdf", "b.pdf"}, {"/a/b/", "b"}, {"/a/b/.", "b"},
      {"/a/..", ""},         {"/", ""},          {".", ""},      {"", ""},
  };
  for (auto [path, name] : cases) EXPECT_EQ(final_component(path, PathRules::Posix), name) << path;
  // Under Windows rules a drive root has no name, and backslash separates, so "y.pdf" is the last
  // name.
  EXPECT_EQ(final_component("C:\\", PathRules::Windows), "");
  EXPECT_EQ(final_component("C:\\x\\y.pdf", PathRules::Windows), "y.pdf");
}

// Under Windows the first two allowed spellings differ only in separators, repeats and "." and
// fold into one entry, while lower-case "users" adds a second, for 2. Under POSIX the two
// spellings fold into 1.
TEST(AppState, OneEntryPerFileUnderEachRuleSet) {
  struct Case {
    PathRules rules;
    std::vector<const char*> allowed;  // permitted in this order
    // How many distinct entries the list must hold after every allowed spelling has been added.
    std::size_t entries;
    std::vector<const char*> permitted;
    std::vector<const char*> refused;
  };
  const Case cases[] = {
      {PathRules::Windows,
       {"c:/Users//me/./Report.pdf", "C:\\Users\\me\\Report.pdf", "C:\\users\\me\\Report.pdf"},
       2,
       {"C:/Users/me/Report.pdf", "C:\\users\\me\\Report.pdf"},
       {"C:\\Users\\x\\..\\me\\Report.pdf", "C:\\Users\\me\\report.pdf"}},
      // "\" would otherwise let the page name a different file than the one chosen.
      {PathRules::Posix,
       {"/home/me/a.pdf", "/home//me/a.pdf"},
       1,
       {"/home/me/./a.pdf", "/home/me/a.pdf/"},
       {"/home\\me\\a.pdf", "/home/me/../me/a.pdf", "/home/me/A.pdf"}},
  };
  for (const auto& c : cases) {
    AppState state(std::nullopt, c.rules);
    // Nothing is allowed before allow is called, so a later acceptance comes from the list itself.
    EXPECT_FALSE(state.is_allowed(c.allowed.front()));
    for (const char* p : c.allowed) state.allow(p);
    EXPECT_EQ(state.allowed_count(), c.entries);
    for (const char* p : c.permitted) EXPECT_TRUE(state.is_allowed(p)) << p;
    for (const char* p : c.refused) EXPECT_FALSE(state.is_allowed(p)) << p;
  }
}

// The first take_pending returns the start-up path and clears it, so a second call gets nothing. A
// state built without one also starts with an empty allow-list.
TEST(AppState, PendingIsTakenOnce) {
  AppState state(std::string("/tmp/start.pdf"));
  EXPECT_EQ(state.take_pending(), "/tmp/start.pdf");
  EXPECT_EQ(state.take_pending(), std::nullopt);
  AppState empty(std::nullopt);
  EXPECT_EQ(empty.take_pending(), std::nullopt);
  EXPECT_EQ(empty.allowed_count(), 0u);
}

// Four threads add 500 distinct paths each. A total of 2000 shows that no insertion was lost while
// allow ran concurrently.
TEST(AppState, ConcurrentAllowKeepsEveryPath) {
  AppState state(std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread builds its own folder of names, while state is shared
    // by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        state.allow("/f/" + std::to_string(t) + "/" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(state.allowed_count(), 2000u);
}

// Taking the lock again after a holder left by an exception must end the process with code 101.
// The regex must find the mutex's name on standard error. EXPECT_EXIT runs the block in a child
// process, so the test binary survives.
TEST(GuardedMutexDeathTest, BrokenLockEndsTheProgram) {
  EXPECT_EXIT(
      {
        GuardedMutex m("allowed_paths");
        try {
          GuardedMutex::Lock lock(m);
          // The exception unwinds through lock while it still holds m.
          throw std::runtime_error("failed while holding");
        } catch (const std::exception&) {
        }
        GuardedMutex::Lock again(m);
      },
      ::testing::ExitedWithCode(101), "allowed_paths");
}

// file_info keeps the path as given, the last name unchanged even with quotes and backslashes, and
// the length in bytes.
TEST(FileInfo, RecordAndLimit) {
  TempDir dir;
  std::string small = dir.file("a \"b\" \\ c.pdf");
  write_file(small, "%PDF-1.7");
  auto info = file_info(small);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path, small);
  EXPECT_EQ(info->name, "a \"b\" \\ c.pdf");
  EXPECT_EQ(info->size, 8u);

  // Sparse files: the limit is on the length, exactly 500 MiB passes.
  std::string at = dir.file("at.pdf"), over = dir.file("over.pdf");
  // Sparse files reach the limit without writing that many bytes. Exactly kMaxOpenBytes is
  // accepted and one byte more is refused.
  make_sparse(at, kMaxOpenBytes);
  make_sparse(over, kMaxOpenBytes + 1);
  ASSERT_TRUE(file_info(at));
  EXPECT_EQ(file_info(at)->size, kMaxOpenBytes);
  EXPECT_FALSE(file_info(over));

  EXPECT_FALSE(file_info(dir.file("missing.pdf")));
  // A missing file gets no record, and neither does a path ending in "..", even though it names an
  // existing folder.
  EXPECT_FALSE(file_info(dir.path().string() + "/.."));

  // Links are followed for the size.
  std::string link = dir.file("link.pdf");
  // The size comes from the link's target (8 bytes), while the name stays the link's own.
  std::filesystem::create_symlink(small, link);
  ASSERT_TRUE(file_info(link));
  EXPECT_EQ(file_info(link)->size, 8u);
  EXPECT_EQ(file_info(link)->name, "link.pdf");
}

// Each byte that is not UTF-8 shows as a replacement character in name. path holds valid UTF-8
// that path_from_text turns back into the original bytes, so the page can hand it back and still
// pass is_allowed.
TEST(FileInfo, ANameThatIsNotUtf8IsShownReplacedAndCarriedWhole) {
  TempDir dir;
  std::string odd = dir.file("caf\xe9 \xff.pdf");  // Latin-1, and a byte no text has
  write_file(odd, "x");
  auto info = file_info(odd);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "caf\xEF\xBF\xBD \xEF\xBF\xBD.pdf");
  EXPECT_TRUE(is_valid_utf8(info->path));
  // The page's text leads back to the very file, so it reads as the permitted path.
  EXPECT_EQ(path_from_text(info->path), odd);
  // The allow-list holds the raw bytes, so the page's text form must map back to exactly them to
  // be accepted.
  AppState state(std::nullopt);
  state.allow(odd);
  EXPECT_TRUE(state.is_allowed(path_from_text(info->path)));
}

// path_to_text keeps valid UTF-8 as it is and writes other bytes as private-use characters. It
// also escapes a private-use character that is really in the name, so the two cannot be confused
// and path_from_text can undo it exactly.
TEST(PathText, EveryByteSurvivesTheRoundTrip) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/report.pdf", "/home/u/report.pdf"},  // UTF-8 stays as it is
      {"/t/r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93.pdf", "/t/r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93.pdf"},
      {"caf\xE9", "caf\xEF\x9F\xA9"},  // a Latin-1 byte: U+F7E9
      {"\xC3", "\xEF\x9F\x83"},        // a cut sequence
      {"\xF0\x9F\x98", "\xEF\x9F\xB0\xEF\x9E\x9F\xEF\x9E\x98"},
      {"\xED\xA0\x80", "\xEF\x9F\xAD\xEF\x9E\xA0\xEF\x9E\x80"},  // a surrogate
      // A private-use character that really is in the name is written byte by byte.
      {"\xEF\x9F\xA9", "\xEF\x9F\xAF\xEF\x9E\x9F\xEF\x9E\xA9"},
      {"\xEF\x9E\x7F", "\xEF\x9F\xAF\xEF\x9E\x9E\x7F"},
      {"\xEF\x9D\xBF", "\xEF\x9D\xBF"},  // U+F77F is not one of the escapes
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(path_to_text(bytes), text);
    EXPECT_TRUE(is_valid_utf8(path_to_text(bytes)));
    EXPECT_EQ(path_from_text(path_to_text(bytes)), bytes);
  }
  // Every single byte and every pair of bytes comes back.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // All 65536 two-byte strings are built, so any byte is tried next to any other, including
      // each cut pair. ASSERT stops at the first failure rather than printing thousands.
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(path_from_text(path_to_text(bytes)), bytes) << a << " " << b;
    }
}

TEST(OpenedFileJson, ExactForm) {
  const std::pair<OpenedFile, const char*> cases[] = {
      {{"/tmp/a.pdf", "a.pdf", 1234}, R"({"path":"/tmp/a.pdf","name":"a.pdf","size":1234})"},
      {{"/t/\"q\"\\.pdf", "\"q\"\\.pdf", 0},
       R"({"path":"/t/\"q\"\\.pdf","name":"\"q\"\\.pdf","size":0})"},
      {{"/t/\x01\n.pdf", "\x01\n.pdf", 524288000},
       R"({"path":"/t/\u0001\n.pdf","name":"\u0001\n.pdf","size":524288000})"},
      {{"/t/Résumé ✓.pdf", "Résumé ✓.pdf", 7},
       R"({"path":"/t/Résumé ✓.pdf","name":"Résumé ✓.pdf","size":7})"},
  };
  for (const auto& [file, json] : cases) EXPECT_EQ(to_json(file), json);
  EXPECT_EQ(to_json(std::optional<OpenedFile>{}), "null");
}

// The extension is the text after the last dot of the last name, with case kept. A trailing dot
// gives an empty extension, "..pdf" gives "pdf", and a name with no dot or whose only dot leads it
// has none.
TEST(PdfArg, Extension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.pdf", "pdf"},     {"/x/a.b.PDF", "PDF"}, {"a.", ""},      {"..pdf", "pdf"},
      {"dir.d/a", nullptr}, {".pdf", nullptr},     {"..", nullptr}, {"a", nullptr},
  };
  for (auto [path, ext] : cases) {
    auto got = path_extension(path);
    // A null expectation means no extension at all, which differs from an empty one.
    if (ext) {
      ASSERT_TRUE(got) << path;
      EXPECT_EQ(*got, ext) << path;
    } else {
      EXPECT_FALSE(got) << path;
    }
  }
}

// find_pdf_arg passes over the first argument and returns the first later one that names an
// existing file (or a link to one) with a pdf extension in any case. Folders, missing paths and
// near-miss extensions are skipped.
TEST(PdfArg, FindsFirstExistingPdf) {
  TempDir dir;
  auto f = [&](const char* name) { return dir.file(name); };
  for (const char* name : {"a.txt", "Report.PDF", "b.pdf", "c.Pdf", ".pdf", "notes.pdfx", "x.pd"}) {
    write_file(f(name), "x");
  }
  // A folder with a PDF name has to be skipped.
  std::filesystem::create_directory(f("folder.pdf"));
  std::filesystem::create_symlink(f("b.pdf"), f("link.pdf"));

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
  };
  // A list holding only the program's path, or nothing at all, yields nothing, even when that path
  // is a PDF.
  const Case cases[] = {
      {{"quillary"}, std::nullopt},
      {{}, std::nullopt},
      {{f("b.pdf")}, std::nullopt},  // the program's own path is never taken
      {{"quillary", f("a.txt"), f("Report.PDF"), f("b.pdf")}, f("Report.PDF")},
      {{"quillary", f("folder.pdf"), f("missing.pdf"), f("c.Pdf")}, f("c.Pdf")},
      {{"quillary", f(".pdf"), f("notes.pdfx"), f("x.pd")}, std::nullopt},
      {{"quillary", f("link.pdf")}, f("link.pdf")},
  };
  for (const auto& c : cases) EXPECT_EQ(find_pdf_arg(c.args), c.want);

  // A relative path is taken as it stands, resolved against the working directory.
  auto cwd = std::filesystem::current_path();
  // The working directory is switched so that "b.pdf" exists only when resolved against it. The
  // argument comes back unchanged, not made absolute.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(find_pdf_arg({"quillary", "b.pdf"}), "b.pdf");
  // Restored so that later tests see the working directory they started with.
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace quillary
