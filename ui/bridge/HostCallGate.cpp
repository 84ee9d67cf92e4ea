#include "ui/bridge/HostCallGate.h"

#include "base/win/Result.h"
#include "ui/bridge/ScriptBridge.h"

#include <algorithm>
#include <chrono>
#include <new>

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

// How long a caller watches for its call's end before it sleeps.
constexpr auto call_watch = std::chrono::milliseconds(1);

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
        m_waiting_set = false;
    }
    for (Waiting* call : aborted) {
        if (call->posted)
            end_posted(call, false);
        else
            finish(call, E_ABORT);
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
    SpareEvent done(*this);
    if (!done.get()) return last_error_result();
    Waiting call{function, work, E_ABORT, done.get()};
    {
        Exclusive hold(m_lock);
        if (m_closed || !m_window) return E_ABORT;
        try {
            m_calls.push_back(&call);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // Set once and left set while calls come and go: the UI thread's own
        // waits clear it when they find nothing waiting (clear_waiting_signal).
        if (!m_waiting_set) m_waiting_set = SetEvent(m_waiting.get()) != FALSE;
        window = m_window;
    }
    if (!PostMessageW(window, host_call_message, host_run_waiting, 0)) {
        const HRESULT failure = last_error_result();
        // Unless the UI thread or close() has taken the call already, it never runs.
        if (withdraw(&call)) return failure;
    }
    // Most calls end within a fraction of a millisecond: watched for that long
    // (yielding the processor) before the caller sleeps on its event.
    const auto watch_end = std::chrono::steady_clock::now() + call_watch;
    while (call.state.load() == call_pending && std::chrono::steady_clock::now() < watch_end) SwitchToThread();
    LONG expected = call_pending;
    if (call.state.compare_exchange_strong(expected, caller_sleeping)) wait_taking_sent_messages(done.get());
    return call.result;
}

HRESULT HostCallGate::post(std::unique_ptr<PostedCall> work) noexcept {
    if (!work) return E_POINTER;
    HWND window = nullptr;
    {
        AcquireSRWLockShared(&m_lock);
        const bool closed = m_closed || !m_window;
        const DWORD ui_thread = m_ui_thread;
        window = m_window;
        ReleaseSRWLockShared(&m_lock);
        if (closed || ui_thread == 0) {
            work->abandon();
            return E_ABORT;
        }
        if (GetCurrentThreadId() == ui_thread) {
            work->run();
            return S_OK;
        }
    }
    if (!m_waiting) {
        work->abandon();
        return E_OUTOFMEMORY;
    }
    auto* call = new (std::nothrow) Waiting{nullptr, nullptr, S_OK, nullptr};
    if (!call) {
        work->abandon();
        return E_OUTOFMEMORY;
    }
    call->posted = work.release();
    {
        Exclusive hold(m_lock);
        bool queued = false;
        if (!m_closed && m_window) {
            try {
                m_calls.push_back(call);
                queued = true;
            } catch (...) {}
        }
        if (!queued) {
            end_posted(call, false);
            return E_ABORT;
        }
        if (!m_waiting_set) m_waiting_set = SetEvent(m_waiting.get()) != FALSE;
        window = m_window;
    }
    if (!PostMessageW(window, host_call_message, host_run_waiting, 0)) {
        const HRESULT failure = last_error_result();
        if (withdraw(call)) {
            end_posted(call, false);
            return failure;
        }
    }
    return S_OK;
}

void HostCallGate::end_posted(Waiting* call, bool run) noexcept {
    if (run)
        call->posted->run();
    else
        call->posted->abandon();
    delete call->posted;
    delete call;
}

HostCallGate::SpareEvent::SpareEvent(HostCallGate& gate) noexcept : m_gate(gate) {
    {
        Exclusive hold(m_gate.m_lock);
        if (!m_gate.m_spare_events.empty()) {
            m_event = std::move(m_gate.m_spare_events.back());
            m_gate.m_spare_events.pop_back();
        }
    }
    if (!m_event) m_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

HostCallGate::SpareEvent::~SpareEvent() {
    if (!m_event) return;
    // Unsignalled: a call's event is set once, and its caller's wait took that
    // (auto reset), or the call was withdrawn before anyone could set it.
    Exclusive hold(m_gate.m_lock);
    try {
        m_gate.m_spare_events.push_back(std::move(m_event));
    } catch (...) {
        // Not kept: it closes here.
    }
}

bool HostCallGate::withdraw(Waiting* call) noexcept {
    Exclusive hold(m_lock);
    const auto found = std::find(m_calls.begin(), m_calls.end(), call);
    if (found == m_calls.end()) return false;
    m_calls.erase(found);
    return true;
}

void HostCallGate::finish(Waiting* call, HRESULT result) noexcept {
    call->result = result;
    const HANDLE done = call->done;
    // Only a sleeping caller needs its event (two system calls saved otherwise).
    if (call->state.exchange(call_done) == caller_sleeping) SetEvent(done);
}

void HostCallGate::clear_waiting_signal() noexcept {
    Exclusive hold(m_lock);
    if (!m_calls.empty() || !m_waiting_set) return;
    ResetEvent(m_waiting.get());
    m_waiting_set = false;
}

void HostCallGate::run_waiting() noexcept {
    for (;;) {
        Waiting* next = nullptr;
        {
            Exclusive hold(m_lock);
            if (GetCurrentThreadId() != m_ui_thread) return;
            if (m_calls.empty()) return;
            next = m_calls.front();
            m_calls.pop_front();
        }
        if (next->posted)
            end_posted(next, true);
        else
            finish(next, next->function(next->work));
    }
}

}  // namespace Selvarine::UI
