#include "usbkey/DeviceChangeListeners.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine::Assistant;

TEST(DeviceChangeListeners, EachNotificationCallsEveryListenerOnceInOrder) {
    std::string calls;
    const int a = add_device_change_listener([&] { calls += 'a'; });
    const int b = add_device_change_listener([&] { calls += 'b'; });
    notify_device_change_listeners();
    notify_device_change_listeners();
    EXPECT_EQ(calls, "abab");

    remove_device_change_listener(a);
    notify_device_change_listeners();
    EXPECT_EQ(calls, "ababb");
    remove_device_change_listener(b);
    notify_device_change_listeners();
    EXPECT_EQ(calls, "ababb");
}

TEST(DeviceChangeListeners, ListenerMayRegisterAnotherDuringANotification) {
    int late_calls = 0;
    int late = 0;
    const int first = add_device_change_listener([&] {
        if (!late) late = add_device_change_listener([&] { ++late_calls; });
    });
    notify_device_change_listeners();  // the new listener waits for the next notification
    EXPECT_EQ(late_calls, 0);
    notify_device_change_listeners();
    EXPECT_EQ(late_calls, 1);
    remove_device_change_listener(first);
    remove_device_change_listener(late);
}
