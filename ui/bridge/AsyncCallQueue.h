// The queue of asynchronous page calls: first in, first out, one worker at a
// time. The worker is started under the queue's lock when the first item
// arrives and retires under the same lock when it finds the queue empty, so
// an item enqueued while the worker is finishing always runs.
//
// The worker shares the queue's state rather than borrowing it: an item's end
// may free the queue's owner (a dialog whose last reference the item held),
// and with it the queue, while the worker still runs.
#pragma once

#include "ui/bridge/ThreadParameter.h"

#include <functional>
#include <memory>

namespace Selvarine::UI {

class AsyncCallQueue {
public:
    struct Hooks {
        // Runs on each worker around all of its work and must call `run` once
        // (the worker's COM initialisation goes here).
        std::function<void(const std::function<void()>& run)> worker_scope;
        // Called on the worker, under the lock, when it finds the queue empty
        // and retires (lets tests enqueue at exactly that moment).
        std::function<void()> found_empty;
    };

    AsyncCallQueue();
    explicit AsyncCallQueue(Hooks hooks);
    // Waits until the worker has retired, except on the worker itself (an
    // item's end freed the queue's owner): that worker then finishes alone.
    ~AsyncCallQueue();
    AsyncCallQueue(const AsyncCallQueue&) = delete;
    AsyncCallQueue& operator=(const AsyncCallQueue&) = delete;

    // Takes ownership: the item is run once on the worker, then Delete()d.
    // False when it cannot be queued or no worker can start; the item is then
    // Delete()d at once, unrun.
    [[nodiscard]] bool enqueue(Model::IThreadParameter* item) noexcept;
    bool worker_running();
    // Blocks until the queue is empty and no worker runs (never on the worker).
    void wait_until_idle();

private:
    struct State;
    static void worker(const std::shared_ptr<State>& state) noexcept;
    static void run_items(State& state) noexcept;

    std::shared_ptr<State> m_state;
};

}  // namespace Selvarine::UI
