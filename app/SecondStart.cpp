#include "app/SecondStart.h"

#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "ui/bridge/ScriptBridge.h"

#include <sddl.h>

namespace Selvarine::Assistant {
namespace {

// Administrators and the system only, nothing inherited: a program of the
// user without elevation holds the administrators' group for denial only.
constexpr wchar_t channel_descriptor[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

}  // namespace

SecondStartListener::~SecondStartListener() { stop(); }

bool SecondStartListener::start(const wchar_t* name, WindowSource target) {
    UniqueLocal descriptor;
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(channel_descriptor, SDDL_REVISION_1, &made, nullptr)) {
        debug_printf("second start: no descriptor for the channel (0x%08lx)",
                     static_cast<unsigned long>(last_error_result()));
        return false;
    }
    descriptor.reset(made);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), made, FALSE};
    m_channel.reset(CreateEventW(&attributes, FALSE, FALSE, name));
    if (!m_channel || GetLastError() == ERROR_ALREADY_EXISTS) {
        debug_printf("second start: the channel %s", m_channel ? "existed already" : "cannot be made");
        m_channel.reset();
        return false;
    }
    m_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stop) return false;
    try {
        m_thread = std::thread([this, target] {
            HANDLE waits[] = {m_stop.get(), m_channel.get()};
            while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                // The UI thread answers it, through the window of the page's host.
                if (HWND window = target())
                    if (!PostMessageW(window, UI::bring_forward_message, 0, 0))
                        debug_printf("second start: no message to the window (0x%08lx)",
                                     static_cast<unsigned long>(last_error_result()));
            }
        });
    } catch (...) {
        return false;
    }
    return true;
}

void SecondStartListener::stop() noexcept {
    if (m_stop) SetEvent(m_stop.get());
    if (m_thread.joinable()) m_thread.join();
}

HRESULT ask_running_instance_forward(const wchar_t* name) {
    UniqueHandle channel(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
    if (!channel) return last_error_result();
    return SetEvent(channel.get()) ? S_OK : last_error_result();
}

}  // namespace Selvarine::Assistant
