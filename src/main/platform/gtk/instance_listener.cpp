/*
 * Watches the single-instance listening socket from the GLib main loop and passes each accepted
 * connection to the handler as a shared pointer; an accept that yields nothing is skipped.
 */
#include "platform/gtk/instance_listener.h"

#include <glib-unix.h>

namespace quillary::gtk {

namespace {
struct Listener {
  SingleInstance* instance;
  std::function<void(std::shared_ptr<InstanceConnection>)> on_handover;
};
}  // namespace

void listen_for_handovers(SingleInstance& instance,
                          std::function<void(std::shared_ptr<InstanceConnection>)> on_handover) {
  // Without a listening socket there is nothing to watch.
  if (instance.listen_fd() < 0) return;
  // Owned by the fd source: its destroy notify deletes it, and since the callback always returns
  // CONTINUE, that happens only once the source is removed.
  auto* listener = new Listener{&instance, std::move(on_handover)};
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, instance.listen_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* l = static_cast<Listener*>(data);
        if (auto connection = l->instance->accept_one())
          l->on_handover(std::shared_ptr<InstanceConnection>(std::move(connection)));
        return G_SOURCE_CONTINUE;
      },
      listener, [](gpointer p) { delete static_cast<Listener*>(p); });
}

}  // namespace quillary::gtk
