/*
 * Drives the host command dispatcher through a Harness that bundles an AppState, a FakeCommandHost
 * recording each host call, and a config whose command list comes from generate_context. Every
 * call goes through invoke_handler. It checks that the command is configured and that its named
 * arguments are present strings, all before any body runs, then answers with JSON text, raw bytes
 * or a failure message. The tests cover the external-link allow list and the save and open dialogs
 * together with the paths they permit in AppState. They also cover the one-time hand-over of a
 * pending start file, and file reads and writes that need a permitted path.
 */
#include "core/host_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app_config.h"
#include "core/app_state.h"
#include "fake_command_host.h"
#include "test_support.h"

namespace quillary {
namespace {

using testing::FakeCommandHost;
using testing::make_sparse;
using testing::TempDir;
using testing::write_file;

constexpr const char* kSite = "https://quillary.korvane.com";

// Copies the full command list from generate_context so dispatch accepts every table command;
// tests narrow it by editing config.host_commands afterwards.
AppConfig test_config() {
  AppConfig config;
  config.site_origin = kSite;
  config.version = "5.0.0";
  config.host_commands = generate_context().host_commands;
  return config;
}

// Builds a call the way the channel would for a JSON command: only the name and the JSON body text
// are set, with no headers.
CommandCall json_call(std::string command, std::string args = "{}") {
  CommandCall call;
  call.command = std::move(command);
  call.json_body = std::move(args);
  return call;
}

struct Harness {
  // The optional pending path goes to AppState, from which frontend_ready later hands it to the
  // page.
  explicit Harness(std::optional<std::string> pending = std::nullopt) : state(std::move(pending)) {}
  AppState state;
  FakeCommandHost host;
  AppConfig config = test_config();
  CommandReply call(std::string command, std::string args = "{}") {
    return invoke_handler(json_call(std::move(command), std::move(args)), state, host, config);
  }
};

// A URL passes only if it is the site origin exactly, starts with the origin followed by "/", or
// starts with "mailto:". A port, a query straight after the origin, a longer host, another scheme,
// different letter case or a leading space are all refused.
TEST(OpenExternal, AllowsOnlyTheSiteAndMailLinksOnExactBytes) {
  const std::pair<std::string, bool> cases[] = {
      {kSite, true},
      {std::string(kSite) + "/", true},
      {std::string(kSite) + "/contact?x=1", true},
      {"mailto:help@korvane.com", true},
      {"mailto:", true},
      {std::string(kSite) + ":8443/", false},
      {std::string(kSite) + "?q", false},
      {std::string(kSite) + ".evil.example/", false},
      {"http://quillary.korvane.com/", false},
      {"HTTPS://quillary.korvane.com/", false},
      {std::string(" ") + kSite, false},
      {"MAILTO:help@korvane.com", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(is_external_url_allowed(url, kSite), allowed) << url;

  // A refused URL fails with a fixed message and never reaches the opener. An allowed one answers
  // null after one open call. An opener error comes back as the failure text.
  Harness h;
  EXPECT_EQ(h.call("open_external", R"x({"url":"javascript:alert(1)"})x").data, "URL not allowed");
  EXPECT_TRUE(h.host.calls.empty());
  EXPECT_EQ(h.call("open_external", R"({"url":"mailto:a@b.c"})").data, "null");
  EXPECT_EQ(h.host.calls.back(), "open:mailto:a@b.c");
  h.host.opener_error = "no handler for mailto";
  EXPECT_EQ(h.call("open_external", R"({"url":"mailto:a@b.c"})").data, "no handler for mailto");
}

// A name that is empty or all white space, ASCII or Unicode, becomes document.pdf, while any other
// name keeps its spaces. The filter follows the last extension, compared without case, with
// unknown endings falling back to PDF. Everything up to the last "/" is dropped and NULs are
// removed. A last part that is empty, blank, "." or ".." falls back to the default. Backslashes do
// not split the name.
TEST(PickSavePath, NameAndFilterFollowTheEnding) {
  struct Case {
    std::string name;
    std::string suggested;
    std::string filter;
    std::vector<std::string> extensions;
  } cases[] = {
      {"   ", "document.pdf", "PDF Document", {"pdf"}},
      {"", "document.pdf", "PDF Document", {"pdf"}},
      {"pages.ZIP", "pages.ZIP", "ZIP archive", {"zip"}},
      {"letter.docx", "letter.docx", "Word document", {"docx"}},
      {"scan.JPG", "scan.JPG", "JPEG image", {"jpg", "jpeg"}},
      {"scan.JpEg", "scan.JpEg", "JPEG image", {"jpg", "jpeg"}},
      {"report.docx.pdf", "report.docx.pdf", "PDF Document", {"pdf"}},
      {"notes.txt", "notes.txt", "PDF Document", {"pdf"}},
      {" spaced.zip ", " spaced.zip ", "PDF Document", {"pdf"}},  // kept as it came
      // Unicode white space alone is blank too: no-break, ideographic, thin, line separator.
      {"\xC2\xA0", "document.pdf", "PDF Document", {"pdf"}},
      {"\xE3\x80\x80\xE3\x80\x80", "document.pdf", "PDF Document", {"pdf"}},
      {" \xE2\x80\x89\t\xE2\x80\xA8\n", "document.pdf", "PDF Document", {"pdf"}},
      {"\xC2\xA0"
       "a.zip",
       "\xC2\xA0"
       "a.zip",
       "ZIP archive",
       {"zip"}},
      {"\xE2\x80\x8B", "\xE2\x80\x8B", "PDF Document", {"pdf"}},  // zero width: not a space
      // A name, never a path: its last component, without NUL; "\\" is a name's own.
      {"../../evil name.docx", "evil name.docx", "Word document", {"docx"}},
      {"/home/u/.ssh/authorized_keys", "authorized_keys", "PDF Document", {"pdf"}},
      {" /a.zip", "a.zip", "ZIP archive", {"zip"}},
      {"out\\..\\x.pdf", "out\\..\\x.pdf", "PDF Document", {"pdf"}},
      {std::string("re\0port.zip", 11), "report.zip", "ZIP archive", {"zip"}},
      {"folder/", "document.pdf", "PDF Document", {"pdf"}},
      {"folder/  ", "document.pdf", "PDF Document", {"pdf"}},
      {std::string("a/\0", 3), "document.pdf", "PDF Document", {"pdf"}},
      {"..", "document.pdf", "PDF Document", {"pdf"}},
      {"a.pdf/.", "document.pdf", "PDF Document", {"pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = save_dialog_for(c.name);
    EXPECT_EQ(request.title, "Save As");
    EXPECT_EQ(request.suggested_name, c.suggested);
    EXPECT_EQ(request.filter.name, c.filter);
    EXPECT_EQ(request.filter.extensions, c.extensions);
  }
}

// With no next_choice the dialog counts as cancelled and answers null. A chosen path is permitted
// in AppState and returned as a JSON string with its quotes escaped and its UTF-8 kept as is.
// defaultName becomes the dialog's suggested name.
TEST(PickSavePath, PermitsTheChosenPathOnlyAndAnswersWithIt) {
  Harness h;
  EXPECT_EQ(h.call("pick_save_path", R"({"defaultName":"x.pdf"})").data, "null");  // cancelled
  h.host.next_choice = "/home/u/Documents/r\xC3\xA9sultat \"1\".pdf";
  const auto reply = h.call("pick_save_path", R"({"defaultName":"x.pdf"})");
  EXPECT_EQ(reply.data, R"("/home/u/Documents/r)"
                        "\xC3\xA9"
                        R"(sultat \"1\".pdf")");
  EXPECT_TRUE(h.state.is_allowed("/home/u/Documents/r\xC3\xA9sultat \"1\".pdf"));
  ASSERT_EQ(h.host.dialogs.size(), 2u);
  EXPECT_EQ(h.host.dialogs[1].suggested_name, "x.pdf");

  h.host.next_choice = "/tmp/odd\xFFname.pdf";  // not UTF-8: the page gets the text form
  // Only the invalid byte changes, replaced by the three bytes shown; the rest of the path passes
  // through unchanged.
  EXPECT_EQ(h.call("pick_save_path", R"({"defaultName":"y"})").data,
            "\"/tmp/odd\xEF\x9F\xBFname.pdf\"");
}

// The open dialog is titled and filtered for PDF. A chosen file answers with its path, its last
// component and its byte size, e.g. 5 for the five-byte file.
TEST(PickOpenPath, PermitsTheChoiceEvenWithoutARecord) {
  TempDir dir;
  Harness h;
  EXPECT_EQ(h.call("pick_open_path").data, "null");
  ASSERT_EQ(h.host.dialogs.size(), 1u);
  EXPECT_EQ(h.host.dialogs[0].title, "Open PDF");
  EXPECT_EQ(h.host.dialogs[0].filter.name, "PDF Document");
  EXPECT_EQ(h.host.dialogs[0].filter.extensions, std::vector<std::string>{"pdf"});

  write_file(dir.file("a.pdf"), "12345");
  h.host.next_choice = dir.file("a.pdf");
  const std::string expected =
      "{\"path\":\"" + dir.file("a.pdf") + "\",\"name\":\"a.pdf\",\"size\":5}";
  EXPECT_EQ(h.call("pick_open_path").data, expected);
  EXPECT_TRUE(h.state.is_allowed(dir.file("a.pdf")));

  // A sparse file one byte over the channel's 524288000-byte limit is still permitted, but the
  // reply is null, so the page gets no record for it.
  make_sparse(dir.file("huge.pdf"), 524288001);
  h.host.next_choice = dir.file("huge.pdf");
  EXPECT_EQ(h.call("pick_open_path").data, "null");
  EXPECT_TRUE(h.state.is_allowed(dir.file("huge.pdf")));
}

// Every frontend_ready call shows and focuses the window. Only the first hands over the pending
// path, permitting it and answering with its record; later calls answer null.
TEST(FrontendReady, ShowsAndFocusesEveryTimeAndHandsOverOnce) {
  TempDir dir;
  write_file(dir.file("start.pdf"), "%PDF");
  Harness h(dir.file("start.pdf"));
  EXPECT_FALSE(h.state.is_allowed(dir.file("start.pdf")));
  EXPECT_EQ(h.call("frontend_ready").data,
            "{\"path\":\"" + dir.file("start.pdf") + "\",\"name\":\"start.pdf\",\"size\":4}");
  EXPECT_TRUE(h.state.is_allowed(dir.file("start.pdf")));
  EXPECT_EQ(h.call("frontend_ready").data, "null");
  EXPECT_EQ(h.host.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));

  // Deleted before the page asked: permitted, but no record.
  Harness gone(dir.file("gone.pdf"));
  EXPECT_EQ(gone.call("frontend_ready").data, "null");
  EXPECT_TRUE(gone.state.is_allowed(dir.file("gone.pdf")));
}

// Command names match exactly, case included, and argument names are taken as written, so
// default_name does not stand in for defaultName. A body that is not JSON, or not an object, fails
// before any argument is checked.
TEST(Dispatch, TheChannelRefusesUnknownNamesAndBadArguments) {
  Harness h;
  struct Case {
    std::string command, args, error;
  } cases[] = {
      {"Notify", R"({"title":"a","body":"b"})", "unknown command Notify"},
      {"delete_everything", "{}", "unknown command delete_everything"},
      {"notify", R"({"title":"a"})", "missing argument body for command notify"},
      {"notify", R"({"title":1,"body":"b"})", "argument title for command notify must be a string"},
      {"read_pdf", "{}", "missing argument path for command read_pdf"},
      {"read_pdf", R"({"path":null})", "argument path for command read_pdf must be a string"},
      {"pick_save_path", R"({"default_name":"a.pdf"})",
       "missing argument defaultName for command pick_save_path"},
      {"set_window_title", "[1]", "invalid arguments for command set_window_title: not an object"},
      {"open_external", "{url", "invalid arguments for command open_external: not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto reply = h.call(c.command, c.args);
    EXPECT_TRUE(reply.failed());
    EXPECT_EQ(reply.data, c.error);
  }
  EXPECT_TRUE(h.host.calls.empty());  // no body ran
}

// The table order and the configured list hold the same eight names, so a command added to one
// must be added to the other.
TEST(Dispatch, TheConfiguredListIsTheTableAndEveryArgumentIsChecked) {
  std::vector<std::string> names;
  for (const auto& command : host_command_table()) names.emplace_back(command.name);
  EXPECT_EQ(generate_context().host_commands, names);
  EXPECT_EQ(names, (std::vector<std::string>{"notify", "read_pdf", "save_bytes", "open_external",
                                             "frontend_ready", "pick_open_path", "pick_save_path",
                                             "set_window_title"}));

  // Each named argument is required and must be text, before the body runs.
  for (const auto& command : host_command_table()) {
    // For each argument position, all earlier arguments are filled and this one is left out, then
    // set to a number. Both attempts must fail with the exact messages and leave the host
    // untouched, which shows the arguments are checked in table order and before any body.
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
      nlohmann::json args = nlohmann::json::object();
      for (std::size_t k = 0; k < i; ++k) args[std::string(command.arguments[k])] = "x";
      const std::string name(command.name), key(command.arguments[i]);
      SCOPED_TRACE(name + " " + key);
      Harness h;
      EXPECT_EQ(h.call(name, args.dump()).data, "missing argument " + key + " for command " + name);
      args[key] = 7;
      EXPECT_EQ(h.call(name, args.dump()).data,
                "argument " + key + " for command " + name + " must be a string");
      EXPECT_TRUE(h.host.calls.empty());
    }
  }

  // A command the configuration leaves out is unknown, even though the table has it.
  Harness h;
  // Narrowing the configured list makes a table command unknown: the configuration, not the table,
  // decides what the channel accepts.
  h.config.host_commands = {"notify"};
  EXPECT_EQ(h.call("set_window_title", R"({"title":"t"})").data,
            "unknown command set_window_title");
  EXPECT_TRUE(h.host.calls.empty());
}

// An empty title is accepted; the fake records the title and the notification text exactly as
// given.
TEST(Dispatch, WindowTitleAndNotificationNeverFail) {
  Harness h;
  EXPECT_EQ(h.call("set_window_title", R"({"title":""})").data, "null");
  EXPECT_EQ(h.call("notify", R"({"title":"Quillary","body":"Saved: /tmp/a.pdf"})").data, "null");
  EXPECT_EQ(h.host.calls,
            (std::vector<std::string>{"title:", "notify:Quillary|Saved: /tmp/a.pdf"}));
}

// read_pdf fails with a plain message until the path is permitted, then replies with the raw file
// bytes. save_bytes takes its target from the x-path header and its content from the raw body,
// overwriting the permitted file.
TEST(Dispatch, FileCommandsRunThroughTheHandler) {
  TempDir dir;
  Harness h;
  write_file(dir.file("a.pdf"), "%PDF-1.7");
  const std::string args = nlohmann::json{{"path", dir.file("a.pdf")}}.dump();
  EXPECT_EQ(h.call("read_pdf", args).data, "This path was not opened through the app.");
  h.state.allow(dir.file("a.pdf"));
  const auto reply = h.call("read_pdf", args);
  ASSERT_EQ(reply.kind, CommandReply::Kind::Raw);
  EXPECT_EQ(reply.bytes.view(), "%PDF-1.7");

  CommandCall save;
  save.command = "save_bytes";
  save.body_kind = CommandCall::BodyKind::Raw;
  save.raw_body = ByteBuffer("new");
  save.headers = {{"x-path", dir.file("a.pdf")}};
  EXPECT_EQ(invoke_handler(save, h.state, h.host, h.config).data, "null");
  EXPECT_EQ(testing::read_file(dir.file("a.pdf")), "new");
}

}  // namespace
}  // namespace quillary
