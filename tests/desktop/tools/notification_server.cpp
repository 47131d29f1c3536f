// A stand-in for the desktop's notification server on the session bus, for tests
// that check what the program announces: prints one line per notification,
//   notification <app name>|<summary>|<body>
// and "notification-server ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Declares the four methods the server answers; Notify's eight inputs follow the notification
// standard: app name, replaced id, icon, summary, body, actions, hints and timeout.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// The id Notify hands back counts up from 1 for the life of the process; the replaced-id argument
// is not read, so each notification gets a new id.
guint g_next_id = 1;

struct Server {
  GDBusNodeInfo* info;
  GMainLoop* loop;
};

// Only Notify has an effect: it prints the app name, summary and body, taken by position (children
// 0, 3 and 4), and flushes stdout at once so a test reading the pipe sees the line immediately.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "test-notifications", "tests", "1", "1.2"));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("notification %s|%s|%s\n", app, summary, body);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next_id++));
  } else {
    // Any other call, CloseNotification among the declared ones, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer p) {
  // Only method calls are handled; the property getter and setter are null.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                    static_cast<Server*>(p)->info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
}

// Printed once the name is owned, which comes after on_bus has registered the object, so a test
// can wait for this line before anything sends notifications.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("notification-server ready\n");
  std::fflush(stdout);
}

// Also called when the connection is lost later; quitting the loop makes main return 1.
void on_lost(GDBusConnection*, const gchar*, gpointer p) {
  std::fprintf(stderr, "notification-server: the name is taken or there is no session bus\n");
  g_main_loop_quit(static_cast<Server*>(p)->loop);
}

}  // namespace

int main() {
  Server server{g_dbus_node_info_new_for_xml(kIntrospection, nullptr),
                g_main_loop_new(nullptr, FALSE)};
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, &server, nullptr);
  g_main_loop_run(server.loop);
  // The loop ends only through on_lost, so reaching this line is a failure.
  return 1;
}
