// The browser host's HTTP server: the library's server, with each connection
// served through a stream of our own that
//  - stops reading after a fixed number of bytes per request (the body limit
//    and room for the request line and headers, which the library reads
//    without a limit of its own), so that no request grows the elevated
//    process's memory at will;
//  - gives a request's whole head a fixed time, and ends its waits when the
//    server stops or the connection is ended to make room (the library's
//    time-out is per read: a program sending a header line every few seconds
//    would hold a worker for ever);
//  - sends an answer in one write (the library writes its header and its
//    body apart, and checks the socket twice before each write: three times
//    the system calls, which under Wine cost more than the answer's own work).
// Connections count as strangers' until a request shows the page's session
// (see BrowserHostConnections.h).
#pragma once

#include "ui/browserhost/BrowserHostConnections.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace Selvarine::UI {

class ConnectionStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;
    // True when the connection's waits must end now.
    using StopCheck = std::function<bool()>;

    ConnectionStream(socket_t sock, StopCheck stopped) : m_socket(sock), m_stopped(std::move(stopped)) {}

    // Waits up to `wait` for the next request's first byte.
    bool wait_for_request(Clock::duration wait);
    // A request begins: at most `read_limit` bytes, its head whole within `head_time`.
    void begin_request(std::size_t read_limit, Clock::duration head_time);

    bool is_readable() const override;
    // Writes only gather; flush() sends them.
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override {
        m_out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_socket; }

    // Sends what was written; false when the connection fails.
    bool flush();

private:
    // A read or a write that makes no progress for this long fails.
    static constexpr std::chrono::seconds transfer_timeout{5};
    // How often a wait looks whether it must end.
    static constexpr std::chrono::milliseconds wait_slice{100};
    static constexpr std::size_t buffer_bytes = 4096;
    static constexpr std::size_t direct_send_bytes = 16 * 1024;

    // Waits until the socket can be read (or written) by `deadline`.
    bool wait_until(bool for_reading, Clock::time_point deadline) const;
    // Notes the bytes the library took while the head lasts.
    void follow_head(const char* bytes, std::size_t count);

    socket_t m_socket;
    StopCheck m_stopped;
    std::string m_in;  // received, not yet taken
    std::size_t m_in_taken = 0;
    std::size_t m_left = 0;  // what this request may still read
    bool m_in_head = false;
    std::size_t m_line_chars = 0;  // of the head's current line
    Clock::time_point m_head_deadline{};
    std::string m_out;
};

class BridgeServer final : public httplib::Server {
public:
    // The most one request may send: its body's limit and this much for the rest.
    static constexpr std::size_t head_allowance = 64 * 1024;
    // A request's whole head (its line and headers) must arrive within this
    // time of its first byte. A browser sends a head in one write.
    static constexpr std::chrono::seconds head_time{5};
    // Connections without the page's session at a time, and workers in all:
    // the rest serve the page (a browser opens up to six connections to a host).
    static constexpr std::size_t max_strangers = 8;
    static constexpr std::size_t workers = 16;

    BridgeServer();

    void set_request_limit(std::size_t body_bytes) {
        set_payload_max_length(body_bytes);
        m_read_limit = body_bytes + head_allowance;
    }
    // On a request's thread: its connection is the page's, not a stranger's.
    static void admit_current_connection();
    // On a request's thread: the page has closed its connection.
    static bool current_connection_closed();
    // The server had more connections than it could take at once within the last `span`.
    bool saturated_within(std::chrono::milliseconds span) const;

private:
    class WorkerQueue;
    bool process_and_close_socket(socket_t sock) override;

    std::size_t m_read_limit = CPPHTTPLIB_PAYLOAD_MAX_LENGTH;
    ConnectionTable m_connections{max_strangers};
    std::atomic<std::size_t> m_busy{0};  // connections being served
};

}  // namespace Selvarine::UI
