// The browser host's connections as its server limits them. Any local program
// can open connections to the host, and each one holds a worker of the server
// while its request head arrives. So a connection counts as a stranger's until
// one of its requests shows the page's session; strangers are few at a time
// (a new one ends the stranger that has waited longest, since the page sends
// its heads at once), and the table remembers when the server had more than
// it could take, so that the host never takes the page for gone meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace Selvarine::UI {

class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    // One connection, owned by the worker that serves it; in the table from
    // add() to remove().
    class Entry {
    public:
        // `wake` ends the connection's waits from another thread (under the table's lock).
        explicit Entry(std::function<void()> wake) : m_wake(std::move(wake)) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // The table ended it to make room: its worker lets it go.
        bool ended() const { return m_ended.load(); }

    private:
        friend class ConnectionTable;
        std::function<void()> m_wake;
        std::atomic<bool> m_ended{false};
        bool m_admitted = false;
        bool m_listed = false;
        std::list<Entry*>::iterator m_place;
    };

    explicit ConnectionTable(std::size_t max_strangers) : m_max_strangers(max_strangers) {}

    // A new connection, a stranger's until admitted. Past the limit the
    // stranger that has waited longest is ended.
    void add(Entry& entry, Clock::time_point now);
    // A request on the connection showed the page's session.
    void admit(Entry& entry);
    void remove(Entry& entry);
    // A connection had to wait for a worker.
    void note_saturated(Clock::time_point now);
    // The server had more than it could take at `since` or later.
    bool saturated_since(Clock::time_point since) const;
    std::size_t strangers() const;

private:
    const std::size_t m_max_strangers;
    mutable std::mutex m_lock;
    std::list<Entry*> m_strangers;  // oldest first
    bool m_ever_saturated = false;
    Clock::time_point m_last_saturated{};
};

}  // namespace Selvarine::UI
