/*
 * Keeps callbacks in the order they were added, each under a numeric cookie, and calls them from a
 * snapshot so that no listener runs with the mutex held.
 */
#include "usbkey/DeviceChangeListeners.h"

#include <mutex>
#include <utility>
#include <vector>

namespace Selvarine::Assistant {
namespace {

struct Registration {
    int cookie;
    DeviceChangeListener listener;
};

std::mutex listeners_lock;
std::vector<Registration>& listeners() {
    static std::vector<Registration> list;
    return list;
}
// Guarded by listeners_lock. Numbers rise from 1 and are not reused after a removal, so a stale
// cookie matches nothing.
int next_cookie = 1;

}  // namespace

int add_device_change_listener(DeviceChangeListener listener) {
    std::lock_guard<std::mutex> guard(listeners_lock);
    const int cookie = next_cookie++;
    listeners().push_back({cookie, std::move(listener)});
    return cookie;
}

void remove_device_change_listener(int cookie) {
    std::lock_guard<std::mutex> guard(listeners_lock);
    auto& list = listeners();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->cookie == cookie) {
            list.erase(it);
            return;
        }
    }
}

void notify_device_change_listeners() {
    // Copy first: a listener may add or remove listeners, or call the page.
    std::vector<Registration> snapshot;
    {
        std::lock_guard<std::mutex> guard(listeners_lock);
        snapshot = listeners();
    }
    // A listener removed during the round is still called from the snapshot, so what it captures
    // must outlive the round; one added meanwhile waits for the next notification.
    for (auto& registration : snapshot) {
        if (registration.listener) registration.listener();
    }
}

}  // namespace Selvarine::Assistant
