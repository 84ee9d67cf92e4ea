// Listeners told of every device-change notification. The arrival watcher
// calls notify_device_change_listeners on the UI thread for each notification.
#pragma once

#include <functional>

namespace Selvarine::Assistant {

using DeviceChangeListener = std::function<void()>;

// Returns a cookie for remove_device_change_listener.
int add_device_change_listener(DeviceChangeListener listener);
void remove_device_change_listener(int cookie);
// Calls every listener once, in the order they were added.
void notify_device_change_listeners();

}  // namespace Selvarine::Assistant
