#include "ui/bridge/AsyncCallQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Selvarine;

namespace {

struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> deleted{0};
    std::vector<std::thread::id> threads;

    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, [&] { return order.size() >= count; });
    }
};

class Item : public Model::IThreadParameter {
public:
    Item(Journal& journal, int index) : m_journal(journal), m_index(index) {}
    ~Item() override { ++m_journal.deleted; }
    void Run() override {
        if (m_journal.running.fetch_add(1) != 0) ++m_journal.overlaps;
        std::this_thread::yield();
        {
            std::lock_guard<std::mutex> guard(m_journal.lock);
            m_journal.order.push_back(m_index);
            m_journal.threads.push_back(std::this_thread::get_id());
        }
        m_journal.running.fetch_sub(1);
        m_journal.changed.notify_all();
    }

private:
    Journal& m_journal;
    int m_index;
};

}  // namespace

TEST(AsyncCallQueue, ItemsRunOnceEachInOrderOneAtATimeOffTheCaller) {
    Journal journal;
    std::atomic<int> started{0}, ended{0};
    {
        UI::AsyncCallQueue queue({[&](const std::function<void()>& run) {
                                      ++started;
                                      run();
                                      ++ended;
                                  },
                                  nullptr});
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue.enqueue(new Item(journal, i)));
        ASSERT_TRUE(journal.wait_for_count(10, std::chrono::seconds(20)));
        queue.wait_until_idle();
        EXPECT_FALSE(queue.worker_running());
    }
    EXPECT_EQ(journal.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(journal.overlaps.load(), 0);
    EXPECT_EQ(journal.deleted.load(), 10);
    for (const auto& id : journal.threads) EXPECT_NE(id, std::this_thread::get_id());
    // Every worker ran its items inside its scope, and the scope ended.
    EXPECT_GE(started.load(), 1);
    EXPECT_EQ(started.load(), ended.load());
}

TEST(AsyncCallQueue, AnItemEnqueuedWhileTheWorkerRetiresStillRuns) {
    Journal journal;
    std::mutex gate_lock;
    std::condition_variable gate;
    bool worker_retiring = false;
    std::atomic<bool> enqueue_returned{false};
    std::atomic<bool> late_item_sent{false};
    UI::AsyncCallQueue* queue_ptr = nullptr;

    UI::AsyncCallQueue queue({nullptr, [&] {
                                  // The worker has found the queue empty. Once, let the test enqueue now and
                                  // give that enqueue every chance to finish before the worker retires: with
                                  // the lock held here it cannot, and afterwards it must start a new worker.
                                  if (late_item_sent) return;
                                  {
                                      std::lock_guard<std::mutex> guard(gate_lock);
                                      worker_retiring = true;
                                  }
                                  gate.notify_all();
                                  std::unique_lock<std::mutex> guard(gate_lock);
                                  gate.wait_for(guard, std::chrono::milliseconds(300),
                                                [&] { return enqueue_returned.load(); });
                              }});
    queue_ptr = &queue;

    ASSERT_TRUE(queue.enqueue(new Item(journal, 1)));
    {
        std::unique_lock<std::mutex> guard(gate_lock);
        ASSERT_TRUE(gate.wait_for(guard, std::chrono::seconds(20), [&] { return worker_retiring; }));
    }
    late_item_sent = true;
    EXPECT_TRUE(queue_ptr->enqueue(new Item(journal, 2)));
    enqueue_returned = true;
    gate.notify_all();

    ASSERT_TRUE(journal.wait_for_count(2, std::chrono::seconds(20))) << "the late item was lost";
    queue.wait_until_idle();
    EXPECT_EQ(journal.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(journal.deleted.load(), 2);
}

namespace {

// An item whose end frees the queue, as the last reference on a dialog frees
// the dialog and its queue with it.
class LastItem : public Model::IThreadParameter {
public:
    LastItem(UI::AsyncCallQueue* queue, std::atomic<bool>& ran) : m_queue(queue), m_ran(ran) {}
    ~LastItem() override { delete m_queue; }
    void Run() override { m_ran = true; }

private:
    UI::AsyncCallQueue* m_queue;
    std::atomic<bool>& m_ran;
};

}  // namespace

TEST(AsyncCallQueue, AnItemWhoseEndFreesTheQueueLetsItsWorkerFinishAlone) {
    std::atomic<bool> ran{false};
    std::atomic<bool> scope_ended{false};
    std::mutex lock;
    std::condition_variable ended;
    auto* queue = new UI::AsyncCallQueue({[&](const std::function<void()>& run) {
                                              run();
                                              std::lock_guard<std::mutex> guard(lock);
                                              scope_ended = true;
                                              ended.notify_all();
                                          },
                                          nullptr});
    ASSERT_TRUE(queue->enqueue(new LastItem(queue, ran)));
    // The queue's destructor ran on its own worker: it must neither wait for
    // itself nor leave the worker with freed state.
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(ended.wait_for(guard, std::chrono::seconds(20), [&] { return scope_ended.load(); }))
        << "the worker never finished";
    EXPECT_TRUE(ran.load());
}
