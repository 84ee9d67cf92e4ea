// A second start while the assistant runs: the second instance asks the
// running one to come forward, then ends. The channel is a named event that
// only administrators and the system may open (the window's notify message,
// which programs of lower integrity may send, is never used for it).
#pragma once

#include "base/win/Handles.h"

#include <windows.h>

#include <thread>

namespace Selvarine::Assistant {

// The running instance's side: while it lives, a signal of the channel posts
// bring_forward_message to the window `target` returns (none: nothing happens).
class SecondStartListener {
public:
    using WindowSource = HWND (*)();
    SecondStartListener() = default;
    ~SecondStartListener();
    SecondStartListener(const SecondStartListener&) = delete;
    SecondStartListener& operator=(const SecondStartListener&) = delete;

    // False when the channel cannot be made, or exists already (another
    // program made it: it is not used then).
    [[nodiscard]] bool start(const wchar_t* name, WindowSource target);
    void stop() noexcept;

private:
    UniqueHandle m_channel;
    UniqueHandle m_stop;
    std::thread m_thread;
};

// The second instance's side: S_OK once the running instance was told.
[[nodiscard]] HRESULT ask_running_instance_forward(const wchar_t* name);

}  // namespace Selvarine::Assistant
