#include "ui/bridge/AsyncCallQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace Selvarine::UI {
namespace {

// The state of the queue whose worker this thread is, if any.
thread_local const void* t_worker_of = nullptr;

}  // namespace

struct AsyncCallQueue::State {
    explicit State(Hooks made) : hooks(std::move(made)) {}
    Hooks hooks;
    std::mutex lock;
    std::condition_variable idle;
    std::deque<Model::IThreadParameter*> items;
    bool worker_running = false;
    int workers_alive = 0;  // includes a retired worker still finishing its hooks
};

AsyncCallQueue::AsyncCallQueue() : AsyncCallQueue(Hooks{}) {}

AsyncCallQueue::AsyncCallQueue(Hooks hooks) : m_state(std::make_shared<State>(std::move(hooks))) {}

AsyncCallQueue::~AsyncCallQueue() {
    if (t_worker_of == m_state.get()) return;
    wait_until_idle();
}

bool AsyncCallQueue::enqueue(Model::IThreadParameter* item) noexcept {
    if (!item) return false;
    try {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->items.push_back(item);
        if (!m_state->worker_running) {
            try {
                std::thread(&AsyncCallQueue::worker, m_state).detach();
            } catch (...) {
                m_state->items.pop_back();
                throw;
            }
            m_state->worker_running = true;
            ++m_state->workers_alive;
        }
        return true;
    } catch (...) {
        item->Delete();
        return false;
    }
}

bool AsyncCallQueue::worker_running() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->worker_running;
}

void AsyncCallQueue::wait_until_idle() {
    State& state = *m_state;
    std::unique_lock<std::mutex> guard(state.lock);
    state.idle.wait(guard, [&] { return state.items.empty() && !state.worker_running && state.workers_alive == 0; });
}

void AsyncCallQueue::worker(const std::shared_ptr<State>& shared) noexcept {
    // The thread's own reference: the queue may go while this runs.
    const std::shared_ptr<State> state = shared;
    t_worker_of = state.get();
    bool ran = false;
    try {
        if (state->hooks.worker_scope)
            state->hooks.worker_scope([&] {
                if (std::exchange(ran, true)) return;
                run_items(*state);
            });
    } catch (...) {
        // A scope that failed around the items: they still run below.
    }
    if (!ran) run_items(*state);
    std::lock_guard<std::mutex> guard(state->lock);
    --state->workers_alive;
    state->idle.notify_all();
}

void AsyncCallQueue::run_items(State& state) noexcept {
    for (;;) {
        Model::IThreadParameter* item = nullptr;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.items.empty()) {
                // Retire while still holding the lock: an enqueue now waits for
                // this and then starts a new worker.
                if (state.hooks.found_empty) {
                    try {
                        state.hooks.found_empty();
                    } catch (...) {}
                }
                state.worker_running = false;
                return;
            }
            item = state.items.front();
            state.items.pop_front();
        }
        try {
            item->Run();
        } catch (...) {
            // Items report their own failures; one that throws ends alone.
        }
        item->Delete();
    }
}

}  // namespace Selvarine::UI
