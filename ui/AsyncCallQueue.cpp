#include "ui/AsyncCallQueue.h"

#include <thread>

namespace Selvarine::UI {

AsyncCallQueue::~AsyncCallQueue() { wait_until_idle(); }

void AsyncCallQueue::enqueue(Model::IThreadParameter* item) {
    if (!item) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_back(item);
    if (!m_worker_running) {
        m_worker_running = true;
        ++m_workers_alive;
        std::thread(&AsyncCallQueue::worker, this).detach();
    }
}

bool AsyncCallQueue::worker_running() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_worker_running;
}

void AsyncCallQueue::wait_until_idle() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_idle.wait(guard, [this] { return m_items.empty() && !m_worker_running && m_workers_alive == 0; });
}

void AsyncCallQueue::worker() {
    if (m_hooks.worker_started) m_hooks.worker_started();
    for (;;) {
        Model::IThreadParameter* item = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_items.empty()) {
                // Retire while still holding the lock: an enqueue now waits for
                // this and then starts a new worker.
                if (m_hooks.found_empty) m_hooks.found_empty();
                m_worker_running = false;
                break;
            }
            item = m_items.front();
            m_items.pop_front();
        }
        item->Run();
        item->Delete();
    }
    if (m_hooks.worker_ending) m_hooks.worker_ending();
    std::lock_guard<std::mutex> guard(m_lock);
    --m_workers_alive;
    m_idle.notify_all();
}

}  // namespace Selvarine::UI
