#include "ui/browserhost/BrowserHostConnections.h"

namespace Selvarine::UI {

void ConnectionTable::add(Entry& entry, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(m_lock);
    entry.m_place = m_strangers.insert(m_strangers.end(), &entry);
    entry.m_listed = true;
    if (m_strangers.size() <= m_max_strangers) return;
    Entry* oldest = m_strangers.front();
    m_strangers.pop_front();
    oldest->m_listed = false;
    oldest->m_ended = true;
    if (oldest->m_wake) oldest->m_wake();
    m_ever_saturated = true;
    m_last_saturated = now;
}

void ConnectionTable::admit(Entry& entry) {
    std::lock_guard<std::mutex> hold(m_lock);
    entry.m_admitted = true;
    if (entry.m_listed) m_strangers.erase(entry.m_place);
    entry.m_listed = false;
}

void ConnectionTable::remove(Entry& entry) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (entry.m_listed) m_strangers.erase(entry.m_place);
    entry.m_listed = false;
}

void ConnectionTable::note_saturated(Clock::time_point now) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ever_saturated = true;
    if (now > m_last_saturated) m_last_saturated = now;
}

bool ConnectionTable::saturated_since(Clock::time_point since) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ever_saturated && m_last_saturated >= since;
}

std::size_t ConnectionTable::strangers() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_strangers.size();
}

}  // namespace Selvarine::UI
