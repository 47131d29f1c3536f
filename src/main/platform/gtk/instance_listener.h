// Feeds hand-overs from later launches into the window thread's event loop.
#pragma once

#include <functional>
#include <memory>

#include "core/single_instance.h"

namespace quillary::gtk {

// `on_handover` runs on the window thread for each message received; the sender
// is told it was handled when the connection it gets is acknowledged or dropped.
void listen_for_handovers(SingleInstance& instance,
                          std::function<void(std::shared_ptr<InstanceConnection>)> on_handover);

}  // namespace quillary::gtk
