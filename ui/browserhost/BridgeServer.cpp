#include "ui/browserhost/BridgeServer.h"

#include <algorithm>
#include <cstring>

namespace Selvarine::UI {
namespace {

using Clock = std::chrono::steady_clock;

// The connection whose request this thread serves, for the routes' admission.
struct CurrentConnection {
    ConnectionTable* table = nullptr;
    ConnectionTable::Entry* entry = nullptr;
    socket_t socket = INVALID_SOCKET;
};
thread_local CurrentConnection t_current;

}  // namespace

// --- ConnectionStream -------------------------------------------------------------

bool ConnectionStream::wait_until(bool for_reading, Clock::time_point deadline) const {
    for (;;) {
        if (m_stopped && m_stopped()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        const auto slice = std::min<Clock::duration>(wait_slice, deadline - now);
        const auto usec =
            std::max<long long>(1000, std::chrono::duration_cast<std::chrono::microseconds>(slice).count());
        const ssize_t ready = for_reading ? httplib::detail::select_read(m_socket, 0, static_cast<time_t>(usec))
                                          : httplib::detail::select_write(m_socket, 0, static_cast<time_t>(usec));
        if (ready > 0) return true;
        if (ready < 0) return false;
    }
}

bool ConnectionStream::wait_for_request(Clock::duration wait) {
    return m_in_taken < m_in.size() || wait_until(true, Clock::now() + wait);
}

void ConnectionStream::begin_request(std::size_t read_limit, Clock::duration head_time) {
    m_left = read_limit;
    m_in_head = true;
    m_line_chars = 0;
    m_head_deadline = Clock::now() + head_time;
}

bool ConnectionStream::is_readable() const {
    return m_in_taken < m_in.size() || wait_until(true, Clock::now() + transfer_timeout);
}

void ConnectionStream::follow_head(const char* bytes, std::size_t count) {
    // The head ends with its first empty line.
    for (std::size_t i = 0; i < count && m_in_head; ++i) {
        if (bytes[i] == '\n') {
            if (m_line_chars == 0) m_in_head = false;
            m_line_chars = 0;
        } else if (bytes[i] != '\r') {
            ++m_line_chars;
        }
    }
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    // What was written goes out before the next read (an interim answer such as 100 Continue).
    if (!flush() || m_left == 0 || size == 0) return -1;
    if (m_in_taken == m_in.size()) {
        m_in.clear();
        m_in_taken = 0;
        if (!wait_until(true, m_in_head ? m_head_deadline : Clock::now() + transfer_timeout)) return -1;
        m_in.resize(buffer_bytes);
        const ssize_t got = httplib::detail::read_socket(m_socket, &m_in[0], buffer_bytes, 0);
        if (got <= 0) {
            m_in.clear();
            return got;
        }
        m_in.resize(static_cast<std::size_t>(got));
    }
    const std::size_t count = std::min({size, m_in.size() - m_in_taken, m_left});
    std::memcpy(ptr, m_in.data() + m_in_taken, count);
    m_in_taken += count;
    m_left -= count;
    if (m_in_head) follow_head(ptr, count);
    return static_cast<ssize_t>(count);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    httplib::detail::get_remote_ip_and_port(m_socket, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    httplib::detail::get_local_ip_and_port(m_socket, ip, port);
}

bool ConnectionStream::flush() {
    std::size_t sent = 0;
    // A small answer goes straight to the socket: it fits the socket's send
    // buffer, so the send cannot hang on a peer that does not read.
    if (!m_out.empty() && m_out.size() <= direct_send_bytes) {
        const ssize_t n = httplib::detail::send_socket(m_socket, m_out.data(), m_out.size(), 0);
        if (n > 0) sent = static_cast<std::size_t>(n);
    }
    while (sent < m_out.size()) {
        ssize_t n = -1;
        if (wait_until(false, Clock::now() + transfer_timeout))
            n = httplib::detail::send_socket(m_socket, m_out.data() + sent, m_out.size() - sent, 0);
        if (n <= 0) {
            m_out.clear();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    m_out.clear();
    return true;
}

// --- BridgeServer -----------------------------------------------------------------

// The library's pool of workers, counting the connections it holds: one that
// finds every worker busy waits, and the server is saturated then.
class BridgeServer::WorkerQueue final : public httplib::TaskQueue {
public:
    explicit WorkerQueue(BridgeServer& server) : m_server(server), m_pool(workers) {}

    void enqueue(std::function<void()> fn) override {
        if (++m_server.m_busy > workers) m_server.m_connections.note_saturated(Clock::now());
        m_pool.enqueue([this, fn = std::move(fn)] {
            fn();
            --m_server.m_busy;
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    BridgeServer& m_server;
    httplib::ThreadPool m_pool;
};

BridgeServer::BridgeServer() {
    new_task_queue = [this] { return new WorkerQueue(*this); };
}

void BridgeServer::admit_current_connection() {
    if (t_current.table && t_current.entry) t_current.table->admit(*t_current.entry);
}

bool BridgeServer::saturated_within(std::chrono::milliseconds span) const {
    return m_connections.saturated_since(Clock::now() - span);
}

bool BridgeServer::current_connection_closed() {
    const socket_t sock = t_current.socket;
    if (sock == INVALID_SOCKET) return false;
    // A request without a body has been read whole: the connection has
    // something to read only when its peer has closed it (or sends another
    // request, which a browser does not before the answer).
    if (httplib::detail::select_read(sock, 0, 0) <= 0) return false;
    char next = 0;
    return recv(sock, &next, 1, MSG_PEEK) <= 0;
}

bool BridgeServer::process_and_close_socket(socket_t sock) {
    bool ret = false;
    {
        // Ending a connection to make room wakes its waits at once; the table
        // calls this under its lock, and the socket is closed only after
        // the connection has left the table.
        ConnectionTable::Entry entry([sock] { httplib::detail::shutdown_socket(sock); });
        m_connections.add(entry, Clock::now());
        ConnectionStream stream(sock, [this, &entry] { return svr_sock_ == INVALID_SOCKET || entry.ended(); });
        t_current = {&m_connections, &entry, sock};
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            if (!stream.wait_for_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
            stream.begin_request(m_read_limit, head_time);
            bool closed = false;
            bool processed = false;
            // A failure (memory) ends this connection, never the server's thread.
            try {
                processed = process_request(stream, left == 1, closed, nullptr);
            } catch (...) {
                processed = false;
            }
            ret = stream.flush() && processed;
            if (!ret || closed) break;
        }
        t_current = {};
        m_connections.remove(entry);
    }
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return ret;
}

}  // namespace Selvarine::UI
