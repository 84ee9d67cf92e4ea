#include "ui/HostCallGate.h"

#include "base/win/Result.h"
#include "ui/ScriptBridge.h"

#include <algorithm>

namespace Selvarine::UI {
namespace {

class Exclusive {
public:
    explicit Exclusive(SRWLOCK& lock) noexcept : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
    ~Exclusive() { ReleaseSRWLockExclusive(&m_lock); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    SRWLOCK& m_lock;
};

// Waits for the event, taking messages sent to this thread meanwhile.
void wait_taking_sent_messages(HANDLE event) noexcept {
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) return;
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    // No message wait for this thread: the call alone, which the UI thread or close() ends.
    WaitForSingleObject(event, INFINITE);
}

}  // namespace

HostCallGate::HostCallGate() noexcept : m_waiting(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

HostCallGate::~HostCallGate() { close(); }

void HostCallGate::open(HWND window, DWORD ui_thread) noexcept {
    Exclusive hold(m_lock);
    if (m_closed) return;
    m_window = window;
    m_ui_thread = ui_thread;
}

void HostCallGate::close() noexcept {
    std::deque<Waiting*> aborted;
    {
        Exclusive hold(m_lock);
        m_closed = true;
        m_window = nullptr;
        aborted.swap(m_calls);
        if (m_waiting) ResetEvent(m_waiting.get());
    }
    for (Waiting* call : aborted) {
        call->result = E_ABORT;
        SetEvent(call->done);  // its caller may return at once: not touched after this
    }
}

bool HostCallGate::is_closed() const noexcept {
    AcquireSRWLockShared(&m_lock);
    const bool closed = m_closed;
    ReleaseSRWLockShared(&m_lock);
    return closed;
}

HRESULT HostCallGate::call_through(WorkFunction function, void* work) noexcept {
    HWND window = nullptr;
    {
        AcquireSRWLockShared(&m_lock);
        const bool closed = m_closed;
        const DWORD ui_thread = m_ui_thread;
        window = m_window;
        ReleaseSRWLockShared(&m_lock);
        if (closed || ui_thread == 0) return E_ABORT;
        if (GetCurrentThreadId() == ui_thread) return function(work);
    }
    if (!m_waiting) return E_OUTOFMEMORY;
    UniqueHandle done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!done) return last_error_result();
    Waiting call{function, work, E_ABORT, done.get()};
    {
        Exclusive hold(m_lock);
        if (m_closed || !m_window) return E_ABORT;
        try {
            m_calls.push_back(&call);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        SetEvent(m_waiting.get());
        window = m_window;
    }
    if (!PostMessageW(window, host_call_message, host_run_waiting, 0)) {
        const HRESULT failure = last_error_result();
        // Unless the UI thread or close() has taken the call already, it never runs.
        if (withdraw(&call)) return failure;
    }
    wait_taking_sent_messages(done.get());
    return call.result;
}

bool HostCallGate::withdraw(Waiting* call) noexcept {
    Exclusive hold(m_lock);
    const auto found = std::find(m_calls.begin(), m_calls.end(), call);
    if (found == m_calls.end()) return false;
    m_calls.erase(found);
    if (m_calls.empty()) ResetEvent(m_waiting.get());
    return true;
}

void HostCallGate::run_waiting() noexcept {
    for (;;) {
        Waiting* next = nullptr;
        {
            Exclusive hold(m_lock);
            if (GetCurrentThreadId() != m_ui_thread) return;
            if (m_calls.empty()) {
                ResetEvent(m_waiting.get());
                return;
            }
            next = m_calls.front();
            m_calls.pop_front();
        }
        next->result = next->function(next->work);
        SetEvent(next->done);  // its caller may return at once: not touched after this
    }
}

}  // namespace Selvarine::UI
