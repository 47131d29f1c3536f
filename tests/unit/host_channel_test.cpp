/*
 * Exercises both sides of the local command channel. refuse_caller screens a request by its
 * leading flag, its Origin header, its method and its announced body length, all before any
 * command runs. command_call_for turns the path and headers into a CommandCall, and CallBodyWriter
 * streams the body into whichever buffer the call's kind selects, stopping past
 * kMaxRequestBodyBytes. channel_response wraps a CommandReply with the status, type and headers
 * the page reads. The last test checks the page's channel script and the text of event scripts.
 */
#include "core/host_channel.h"

#include <gtest/gtest.h>

#include "core/host_commands.h"

namespace quillary {
namespace {

constexpr std::string_view kApp = "app://localhost";

// By default the request carries only the app's own Origin header, so passing {} as headers yields
// a request with no Origin at all.
ChannelRequest post(std::string path, Headers headers = {{"Origin", std::string(kApp)}}) {
  return {true, "POST", std::move(path), std::move(headers)};
}

// The Origin must match the app origin byte for byte, so a longer host and the literal "null" are
// refused. The length limit is inclusive: 524288000 passes and one byte more is refused. A length
// too long to fit any integer is also refused as too large rather than let through.
TEST(HostChannel, RefusesOtherCallersBeforeAnythingRuns) {
  struct Case {
    ChannelRequest request;
    int status;  // 0: the call goes on
    std::string text;
  } cases[] = {
      {post("/notify"), 0, ""},
      {post("/notify", {{"origin", std::string(kApp)}}), 0, ""},  // header names ignore case
      {{false, "POST", "/notify", {{"Origin", std::string(kApp)}}}, 403, "caller not allowed"},
      {post("/notify", {}), 403, "caller not allowed"},
      {post("/notify", {{"Origin", "app://localhost.evil"}}), 403, "caller not allowed"},
      {post("/notify", {{"Origin", "null"}}), 403, "caller not allowed"},
      {{true, "GET", "/notify", {{"Origin", std::string(kApp)}}}, 405, "commands are posted"},
      // A body announced above the save limit is refused before it is read.
      {post("/save_bytes", {{"Origin", std::string(kApp)}, {"Content-Length", "524288000"}}), 0,
       ""},
      {post("/save_bytes", {{"Origin", std::string(kApp)}, {"content-length", "524288001"}}), 413,
       "File is larger than the 500 MB limit."},
      {post("/save_bytes",
            {{"Origin", std::string(kApp)}, {"Content-Length", "99999999999999999999999"}}),
       413, "File is larger than the 500 MB limit."},
  };
  // Every refusal must carry the plain-text UTF-8 type and the exact message, since the page shows
  // that text as the error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.path);
    const auto refusal = refuse_caller(c.request, kApp);
    if (c.status == 0) {
      EXPECT_FALSE(refusal);
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(refusal->content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(refusal->body.view(), c.text);
  }
}

// The path after its slash is percent-decoded into the command name. An octet-stream type, with or
// without parameters, selects a Raw body, and any other type, or none, selects Json. A malformed
// escape, a truncated escape or a decoded NUL leaves the name empty.
TEST(HostChannel, RequestBecomesACall) {
  struct Case {
    std::string path, content_type, command;
    CommandCall::BodyKind kind;
  } cases[] = {
      {"/read_pdf", "application/json", "read_pdf", CommandCall::BodyKind::Json},
      {"/save_bytes", "application/octet-stream", "save_bytes", CommandCall::BodyKind::Raw},
      {"/save%5Fbytes", "application/octet-stream; x=1", "save_bytes", CommandCall::BodyKind::Raw},
      {"/notify", "", "notify", CommandCall::BodyKind::Json},
      {"/bad%zz", "", "", CommandCall::BodyKind::Json},     // broken escape: no name
      {"/no%00tify", "", "", CommandCall::BodyKind::Json},  // a hidden NUL: no name
      {"/trailing%4", "", "", CommandCall::BodyKind::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The x-path value must come back undecoded under a differently cased name, so header lookup
    // ignores case but never decodes values.
    Headers headers = {{"Origin", std::string(kApp)}, {"x-path", "%2Ftmp%2Fa.pdf"}};
    if (!c.content_type.empty()) headers.emplace_back("content-type", c.content_type);
    CommandCall call = command_call_for(post(c.path, headers));
    EXPECT_EQ(call.command, c.command);
    EXPECT_EQ(call.body_kind, c.kind);
    EXPECT_EQ(call.header("X-Path"), "%2Ftmp%2Fa.pdf");

    // The body arrives in pieces, written where the call's kind keeps it.
    CallBodyWriter writer(call);
    // The empty last piece asks for 64 bytes of room and writes none, showing that wrote(0) adds
    // nothing to the body.
    for (std::string_view piece : {"{\"a\"", ":1}", ""}) {
      const auto room = writer.room(piece.empty() ? 64 : piece.size());
      ASSERT_GE(room.size(), piece.size());
      std::copy(piece.begin(), piece.end(), room.begin());
      writer.wrote(piece.size());
    }
    EXPECT_FALSE(writer.too_large());
    if (c.kind == CommandCall::BodyKind::Raw) {
      EXPECT_EQ(call.raw_body.view(), "{\"a\":1}");
      EXPECT_TRUE(call.json_body.empty());
    } else {
      EXPECT_EQ(call.json_body, "{\"a\":1}");
      EXPECT_TRUE(call.raw_body.empty());
    }
  }
}

// The limit is inclusive: exactly kMaxRequestBodyBytes is kept, and one more byte marks the writer
// too large, after which room() offers nothing.
TEST(HostChannel, ABodyIsStoppedOneBytePastTheLimit) {
  CommandCall call;
  call.body_kind = CommandCall::BodyKind::Raw;
  CallBodyWriter writer(call);
  // Untouched pages of a room cost nothing; only the sizes count here.
  auto fill = [&](std::size_t n) {
    while (n > 0) {
      const auto room = writer.room(n);
      // An empty room means the writer has stopped taking bytes, so the loop ends instead of
      // spinning forever.
      if (room.empty()) return;
      const std::size_t k = std::min(n, room.size());
      writer.wrote(k);
      n -= k;
    }
  };
  fill(kMaxRequestBodyBytes);
  EXPECT_FALSE(writer.too_large());
  EXPECT_EQ(call.raw_body.size(), kMaxRequestBodyBytes);
  fill(1);
  EXPECT_TRUE(writer.too_large());
  EXPECT_TRUE(writer.room(1).empty());
}

// Null, JSON and raw replies get status 200, and a failure gets 400. The raw case holds a NUL
// byte, so its length of 6 must come from the buffer, not from a C string.
TEST(HostChannel, RepliesCarryTheirKindAndLength) {
  struct Case {
    CommandReply reply;
    int status;
    std::string type, body;
  };
  Case cases[] = {
      {CommandReply::null(), 200, "application/json", "null"},
      {CommandReply::json(R"({"path":"/a"})"), 200, "application/json", R"({"path":"/a"})"},
      {CommandReply::raw(ByteBuffer(std::string_view("%PDF\0\xff", 6))), 200,
       "application/octet-stream", std::string("%PDF\0\xff", 6)},
      {CommandReply::raw(ByteBuffer()), 200, "application/octet-stream", ""},
      {CommandReply::failure("URL not allowed"), 400, "text/plain; charset=utf-8",
       "URL not allowed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Every reply carries the same six headers in this order. X-Content-Length is the body's byte
    // count, and it is named in Access-Control-Expose-Headers so that page script may read it
    // across origins.
    const ChannelResponse r = channel_response(std::move(c.reply), kApp);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.body.view(), c.body);
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.type},
                                  {"Access-Control-Allow-Origin", std::string(kApp)},
                                  {"Cache-Control", "no-store"},
                                  {"Vary", "Origin"},
                                  {"X-Content-Length", std::to_string(c.body.size())},
                                  {"Access-Control-Expose-Headers", "X-Content-Length"}}));
  }
}

TEST(HostChannel, PageScriptAndEvents) {
  // The endpoint is filled in with a trailing slash, and no placeholder may be left in the script.
  const std::string script = host_ipc_script("ipc://localhost");
  EXPECT_NE(script.find("const ENDPOINT = 'ipc://localhost/';"), std::string::npos);
  EXPECT_EQ(script.find("__IPC_ORIGIN__"), std::string::npos);
  EXPECT_EQ(
      event_script("open-file", R"({"path":"/a"})"),
      R"(window.__quillaryHostEvent && window.__quillaryHostEvent("open-file",{"path":"/a"});)");
  // The event name is written as a JSON string literal with its quote escaped, while the payload
  // is inserted as given, here the bare null.
  EXPECT_EQ(event_script("x\"</script>", "null"),
            R"(window.__quillaryHostEvent && window.__quillaryHostEvent("x\"</script>",null);)");
}

}  // namespace
}  // namespace quillary
