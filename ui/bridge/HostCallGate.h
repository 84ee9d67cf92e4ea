// How other threads reach a dialog's UI thread. A call from another thread
// waits in the gate's list, and a host-call message (host_run_waiting) posted
// to the dialog's window makes the UI thread run the waiting calls in order;
// the caller takes messages sent to it meanwhile, as SendMessage would.
// Closing the gate, which the dialog does when its window goes, fails every
// waiting call and every later one with E_ABORT at once: no thread waits for
// a window that is gone, and the UI thread never waits for another thread.
#pragma once

#include "base/win/Handles.h"
#include "ui/bridge/ComBoundary.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>
#include <type_traits>

namespace Selvarine::UI {

class HostCallGate {
public:
    HostCallGate() noexcept;
    ~HostCallGate();
    HostCallGate(const HostCallGate&) = delete;
    HostCallGate& operator=(const HostCallGate&) = delete;

    // The dialog's window and the thread that runs it; calls fail until then.
    void open(HWND window, DWORD ui_thread) noexcept;
    // Fails the waiting calls and every later one with E_ABORT. The call the
    // UI thread runs at that moment, if any, still finishes.
    void close() noexcept;
    bool is_closed() const noexcept;

    // Runs `work` (HRESULT()) on the UI thread: at once when called there,
    // else through the window and waiting for it. E_ABORT when the gate is
    // closed or closes first; the work's exceptions become results.
    template <class Work>
    [[nodiscard]] HRESULT call(Work&& work) noexcept {
        using Body = std::remove_reference_t<Work>;
        return call_through(&run_work<Body>, const_cast<void*>(static_cast<const void*>(&work)));
    }

    // Work for the UI thread whose caller does not wait for it: run() there, in
    // order with the waiting calls, or abandon() when the gate closes first
    // (on the closing thread). Either is called once, then the work is deleted.
    class PostedCall {
    public:
        virtual ~PostedCall() = default;
        virtual void run() noexcept = 0;
        virtual void abandon() noexcept = 0;
    };
    // Queues the work and returns at once; on the UI thread it runs at once.
    // E_ABORT when the gate is closed (the work is then abandoned here).
    [[nodiscard]] HRESULT post(std::unique_ptr<PostedCall> work) noexcept;

    // The UI thread's answer to host_run_waiting: runs every waiting call.
    void run_waiting() noexcept;
    // Signalled while calls wait, and possibly for a while after (setting
    // and clearing it at every call would cost two system calls each): lets
    // the UI thread's own waits run them. Such a wait that finds nothing to
    // run clears it with clear_waiting_signal.
    HANDLE waiting_event() const noexcept { return m_waiting.get(); }
    void clear_waiting_signal() noexcept;

private:
    using WorkFunction = HRESULT (*)(void* work) noexcept;
    // A call's progress: its caller first watches for the end for a moment
    // (most calls are short), and sleeps on its event only after that.
    enum CallState : LONG { call_pending = 0, caller_sleeping = 1, call_done = 2 };
    struct Waiting {
        WorkFunction function;
        void* work;
        HRESULT result;
        HANDLE done;
        std::atomic<LONG> state{call_pending};
        PostedCall* posted = nullptr;  // owned: a posted call, which nobody waits for
    };
    // Runs or abandons a posted call, and lets go of it.
    static void end_posted(Waiting* call, bool run) noexcept;
    // Ends the call with its result; the caller may return at once, so the
    // call is not touched after this.
    static void finish(Waiting* call, HRESULT result) noexcept;

    template <class Body>
    static HRESULT run_work(void* work) noexcept {
        return com_boundary([work] { return (*static_cast<Body*>(work))(); });
    }
    HRESULT call_through(WorkFunction function, void* work) noexcept;
    // A caller's wake-up event, taken from the gate's spares and given back
    // after the call: each call would otherwise make and close one.
    class SpareEvent {
    public:
        explicit SpareEvent(HostCallGate& gate) noexcept;
        ~SpareEvent();
        SpareEvent(const SpareEvent&) = delete;
        SpareEvent& operator=(const SpareEvent&) = delete;
        HANDLE get() const noexcept { return m_event.get(); }

    private:
        HostCallGate& m_gate;
        UniqueHandle m_event;
    };
    bool withdraw(Waiting* call) noexcept;

    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    HWND m_window = nullptr;
    DWORD m_ui_thread = 0;
    bool m_closed = false;
    std::deque<Waiting*> m_calls;
    std::vector<UniqueHandle> m_spare_events;
    UniqueHandle m_waiting;  // manual reset: set while m_calls is not empty, and maybe after
    bool m_waiting_set = false;
};

}  // namespace Selvarine::UI
