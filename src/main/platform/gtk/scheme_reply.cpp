/*
 * Connects core reply and body types to WebKit's custom URI scheme requests. finish_scheme_request
 * builds a response from status, type, headers and a GBytes body. bytes_of hands a ByteBuffer's
 * storage to GBytes without a copy. read_request_body streams a request body into a CallBodyWriter
 * and reports whether all of it fit.
 */
#include "platform/gtk/scheme_reply.h"

#include <libsoup/soup.h>

namespace quillary::platform {

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::string& content_type, const Headers& headers, GBytes* body) {
  // The stream holds its own reference to the body, so releasing ours below leaves the stream as
  // its owner.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  g_object_unref(stream);
  g_bytes_unref(body);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // WebKit takes the type only from here; the header is what the page's response shows.
  if (!content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Headers are appended in their given order; a repeated name stays as separate entries.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

GBytes* bytes_of(ByteBuffer buffer) {
  // The buffer gives up its storage here; the free function returns it with its capacity once
  // GBytes drops the last reference.
  auto* owner = new ByteBuffer::Released(buffer.release());
  // An empty buffer may have no data pointer, so a non-null empty literal is passed with size 0.
  return g_bytes_new_with_free_func(
      owner->data ? owner->data : "", owner->size,
      [](gpointer p) {
        auto* released = static_cast<ByteBuffer::Released*>(p);
        ByteBuffer::free_released(released->data, released->capacity);
        delete released;
      },
      owner);
}

BodyRead read_request_body(WebKitURISchemeRequest* request, CallBodyWriter& out,
                           std::string& error) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // No body stream counts as a complete empty body, and the writer is left untouched.
  if (!body) return BodyRead::Whole;
  // The announced length first (already checked against the limit), then 1 MiB at a time.
  std::size_t want = std::size_t{1} << 20;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const goffset length = soup_message_headers_get_content_length(headers);
    // The first request asks for one byte more than announced, e.g. Content-Length 3000 asks room
    // for 3001; later passes ask 1 MiB.
    if (length > 0) want = static_cast<std::size_t>(length) + 1;
  }
  BodyRead result = BodyRead::Whole;
  for (;;) {
    const std::span<char> room = out.room(want);
    // An empty room means the writer takes no more bytes, so the body is larger than allowed.
    if (room.empty()) {
      result = BodyRead::TooLarge;
      break;
    }
    want = std::size_t{1} << 20;
    GError* err = nullptr;
    const gssize n = g_input_stream_read(body, room.data(), room.size(), nullptr, &err);
    if (n < 0) {
      error = err ? err->message : "could not read the request body";
      g_clear_error(&err);
      result = BodyRead::Failed;
      break;
    }
    // A read of 0 is the end of the stream.
    if (n == 0) break;
    out.wrote(static_cast<std::size_t>(n));
  }
  if (result == BodyRead::Whole) out.wrote(0);  // leaves the body at its true size
  // The body stream is released on every path that reaches the loop.
  g_object_unref(body);
  return result;
}

}  // namespace quillary::platform
