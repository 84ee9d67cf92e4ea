// The queue of asynchronous page calls: first in, first out, one worker at a
// time. The worker is started under the queue's lock when the first item
// arrives and retires under the same lock when it finds the queue empty, so
// an item enqueued while the worker is finishing always runs.
#pragma once

#include "ui/ThreadParameter.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace Selvarine::UI {

class AsyncCallQueue {
public:
    struct Hooks {
        std::function<void()> worker_started;  // on the worker, first (COM initialisation)
        std::function<void()> worker_ending;   // on the worker, last
        // Called on the worker, under the lock, when it finds the queue empty
        // and retires (lets tests enqueue at exactly that moment).
        std::function<void()> found_empty;
    };

    AsyncCallQueue() = default;
    explicit AsyncCallQueue(Hooks hooks) : m_hooks(std::move(hooks)) {}
    // Waits until the worker has retired.
    ~AsyncCallQueue();
    AsyncCallQueue(const AsyncCallQueue&) = delete;
    AsyncCallQueue& operator=(const AsyncCallQueue&) = delete;

    // Takes ownership: the item is run once on the worker, then Delete()d.
    void enqueue(Model::IThreadParameter* item);
    bool worker_running();
    // Blocks until the queue is empty and no worker runs.
    void wait_until_idle();

private:
    void worker();

    Hooks m_hooks;
    std::mutex m_lock;
    std::condition_variable m_idle;
    std::deque<Model::IThreadParameter*> m_items;
    bool m_worker_running = false;
    int m_workers_alive = 0;  // includes a retired worker still finishing its hooks
};

}  // namespace Selvarine::UI
