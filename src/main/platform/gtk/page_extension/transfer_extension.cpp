// The web process extension: gives the app's own main frame `__quillaryTransfer`,
// through which read_pdf and save_bytes move a document's bytes by descriptor
// instead of through the command channel's scheme replies and request bodies.
//
// It decides nothing. The UI process checks every path and limit exactly as for the
// channel and hands over a read-only descriptor for reads; for saves this side copies
// the page's bytes into a sealed memory file inside the call, so nothing the page does
// afterwards can change what is saved. No descriptor of a real file that could be
// written ever reaches this process.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string app_prefix;  // "app://localhost/", from the UI process

// Reads are done a slice at a time from the main loop, so the page keeps
// painting while a large document arrives.
constexpr std::size_t kReadSlice = std::size_t{16} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

struct Call {
  WebKitWebPage* page = nullptr;
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
  // A read under way.
  JSCValue* array = nullptr;
  char* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t done = 0;
  int fd = -1;

  ~Call() {
    if (fd >= 0) close(fd);
    g_clear_object(&array);
    g_clear_object(&resolve);
    g_clear_object(&reject);
  }
};

void settle(JSCValue* fn, JSCValue* arg) {
  JSCValue* r = arg ? jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE)
                    : jsc_value_function_call(fn, G_TYPE_NONE);
  g_clear_object(&r);
}

void fail(Call* c, const char* text) {
  JSCValue* s = jsc_value_new_string(jsc_value_get_context(c->reject), text);
  settle(c->reject, s);
  g_object_unref(s);
  delete c;
}

// The string as UTF-8, or null when it holds a NUL: the message's text would end
// there and name a shorter path than the page gave.
char* text_without_nul(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  char* text = size && std::memchr(data, 0, size) ? nullptr
                                                  : g_strndup(static_cast<const char*>(data), size);
  g_bytes_unref(bytes);
  return text;
}

// The answer to a message: "ok" with its parameters, or "failure" with the text,
// which rejects the call (and frees it).
WebKitUserMessage* reply_of(Call* c, GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    fail(c, error ? error->message : "no answer from the host");
    g_clear_error(&error);
    return nullptr;
  }
  if (g_strcmp0(webkit_user_message_get_name(reply), "ok") != 0) {
    const char* text = "refused";
    GVariant* p = webkit_user_message_get_parameters(reply);
    if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(s)"))) g_variant_get(p, "(&s)", &text);
    fail(c, text);
    g_object_unref(reply);
    return nullptr;
  }
  return reply;
}

gboolean read_slice(gpointer data) {
  auto* c = static_cast<Call*>(data);
  const std::uint64_t end = std::min<std::uint64_t>(c->size, c->done + kReadSlice);
  while (c->done < end) {
    const ssize_t n = read(c->fd, c->data + c->done, end - c->done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(c, n < 0 ? std::strerror(errno) : "the file changed while it was read");
      return G_SOURCE_REMOVE;
    }
    c->done += static_cast<std::uint64_t>(n);
  }
  if (c->done < c->size) return G_SOURCE_CONTINUE;
  // Still at its end: the file has not grown since the host measured it.
  char extra;
  if (read(c->fd, &extra, 1) != 0) {
    fail(c, "the file changed while it was read");
    return G_SOURCE_REMOVE;
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(c->array);
  settle(c->resolve, buffer);
  g_object_unref(buffer);
  delete c;
  return G_SOURCE_REMOVE;
}

void on_read_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Call*>(data);
  WebKitUserMessage* reply = reply_of(c, source, result);
  if (!reply) return;
  guint64 size = 0;
  g_variant_get(webkit_user_message_get_parameters(reply), "(t)", &size);
  GUnixFDList* list = webkit_user_message_get_fd_list(reply);
  c->fd = list && g_unix_fd_list_get_length(list) == 1 ? g_unix_fd_list_get(list, 0, nullptr) : -1;
  g_object_unref(reply);
  if (c->fd < 0) return fail(c, "no file from the host");
  // One copy: from the page cache straight into a buffer the page owns. Wrapping
  // memory of our own as an ArrayBuffer is refused by the engine.
  c->size = size;
  c->array = jsc_value_new_typed_array(jsc_value_get_context(c->resolve), JSC_TYPED_ARRAY_UINT8,
                                       static_cast<gsize>(size));
  c->data = static_cast<char*>(jsc_value_typed_array_get_data(c->array, nullptr));
  if (size && !c->data) return fail(c, "out of memory");
  // Huge pages over the buffer's whole 2 MiB blocks: far fewer page faults.
  const auto from = (reinterpret_cast<std::uintptr_t>(c->data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(c->data) + size) & ~(kHugePage - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  (void)posix_fadvise(c->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  g_idle_add_full(G_PRIORITY_DEFAULT, read_slice, c, nullptr);
}

// __quillaryTransfer.read(path, resolve, reject)
void js_read(JSCValue* path, JSCValue* resolve, JSCValue* reject, gpointer page) {
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  auto* c = new Call;
  c->page = WEBKIT_WEB_PAGE(page);
  c->resolve = JSC_VALUE(g_object_ref(resolve));
  c->reject = JSC_VALUE(g_object_ref(reject));
  if (!jsc_value_is_string(path))
    return fail(c, "argument path for command read_pdf must be a string");
  char* text = text_without_nul(path);
  // The channel's own answer for such a path.
  if (!text) return fail(c, "This path was not opened through the app.");
  webkit_web_page_send_message_to_view(
      c->page, webkit_user_message_new("read_pdf", g_variant_new("(s)", text)), nullptr,
      on_read_reply, c);
  g_free(text);
}

void on_save_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Call*>(data);
  WebKitUserMessage* reply = reply_of(c, source, result);
  if (!reply) return;
  g_object_unref(reply);
  settle(c->resolve, nullptr);
  delete c;
}

// __quillaryTransfer.save(xPath, bytes, resolve, reject)
void js_save(JSCValue* x_path, JSCValue* bytes, JSCValue* resolve, JSCValue* reject,
             gpointer page) {
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  auto* c = new Call;
  c->page = WEBKIT_WEB_PAGE(page);
  c->resolve = JSC_VALUE(g_object_ref(resolve));
  c->reject = JSC_VALUE(g_object_ref(reject));
  if (!jsc_value_is_string(x_path)) return fail(c, "bad x-path header");
  char* path = text_without_nul(x_path);
  // A raw NUL is a byte the header may not hold, as the channel answers.
  if (!path) return fail(c, "bad x-path header");
  const char* data = nullptr;
  gsize size = 0;
  if (jsc_value_is_typed_array(bytes)) {
    gsize length = 0;
    data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes, &length));
    size = jsc_value_typed_array_get_size(bytes);
  } else if (jsc_value_is_array_buffer(bytes)) {
    data = static_cast<const char*>(jsc_value_array_buffer_get_data(bytes, &size));
  } else {
    g_free(path);
    return fail(c, "expected raw binary body");
  }
  // Copied now, inside the call: the page may change or detach its buffer next.
  int fd = memfd_create("quillary-save", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  int error = fd < 0 ? errno : 0;
  for (gsize done = 0; !error && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    done += static_cast<gsize>(n);
  }
  if (!error &&
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    error = errno;
  if (error) {
    if (fd >= 0) close(fd);
    g_free(path);
    return fail(c, std::strerror(error));
  }
  GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  webkit_web_page_send_message_to_view(
      c->page,
      webkit_user_message_new_with_fd_list(
          "save_bytes", g_variant_new("(st)", path, static_cast<guint64>(size)), list),
      nullptr, on_save_reply, c);
  g_object_unref(list);
  g_free(path);
}

void define(JSCValue* object, const char* name, JSCValue* value) {
  // Neither writable nor configurable: a page script cannot put its own in place.
  jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_ENUMERABLE, value);
  g_object_unref(value);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !g_str_has_prefix(uri, app_prefix.c_str()))
    return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* transfer = jsc_value_new_object(context, nullptr, nullptr);
  define(transfer, "read",
         jsc_value_new_function(context, "read", G_CALLBACK(js_read), page, nullptr, G_TYPE_NONE, 3,
                                JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  define(transfer, "save",
         jsc_value_new_function(context, "save", G_CALLBACK(js_save), page, nullptr, G_TYPE_NONE, 4,
                                JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  JSCValue* global = jsc_context_get_global_object(context);
  // Not writable, not configurable, not enumerable.
  jsc_value_object_define_property_data(global, "__quillaryTransfer",
                                        static_cast<JSCValuePropertyFlags>(0), transfer);
  g_object_unref(global);
  g_object_unref(transfer);
  g_object_unref(context);
}

// Tells the UI process that the extension runs in this page's process.
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("transfer_ready", nullptr),
                                       nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  const char* origin = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  app_prefix = std::string(origin) + "/";
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
