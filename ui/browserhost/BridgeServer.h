// The browser host's HTTP server: the library's server, with each request's
// connection seen through a stream of our own that
//  - stops reading after a fixed number of bytes per request (the body limit
//    and room for the request line and headers, which the library reads
//    without a limit of its own), so that no request grows the elevated
//    process's memory at will;
//  - sends an answer in one write (the library writes its header and its
//    body apart, and checks the socket twice before each write: three times
//    the system calls, which under Wine cost more than the answer's own work).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace Selvarine::UI {

class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(httplib::Stream& inner, std::size_t read_limit) : m_inner(inner), m_left(read_limit) {}

    bool is_readable() const override { return m_inner.is_readable(); }
    // Writes only gather; flush() sends them.
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        // What was written goes out before the next read (an interim answer such as 100 Continue).
        if (!flush() || m_left == 0) return -1;
        const ssize_t got = m_inner.read(ptr, size < m_left ? size : m_left);
        if (got > 0) m_left -= static_cast<std::size_t>(got);
        return got;
    }
    ssize_t write(const char* ptr, size_t size) override {
        m_out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { m_inner.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { m_inner.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return m_inner.socket(); }

    // Sends what was written; false when the connection fails. A small
    // answer goes straight to the socket: it fits the socket's send buffer,
    // so the send cannot hang on a peer that does not read, and the
    // library's checks before a write (two more system calls) buy nothing.
    bool flush() {
        std::size_t sent = 0;
        if (!m_out.empty() && m_out.size() <= direct_send_bytes) {
            const int n = ::send(m_inner.socket(), m_out.data(), static_cast<int>(m_out.size()), 0);
            if (n > 0) sent = static_cast<std::size_t>(n);
        }
        while (sent < m_out.size()) {
            const ssize_t n = m_inner.write(m_out.data() + sent, m_out.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        m_out.clear();
        return true;
    }

private:
    static constexpr std::size_t direct_send_bytes = 16 * 1024;

    httplib::Stream& m_inner;
    std::size_t m_left;
    std::string m_out;
};

class BridgeServer final : public httplib::Server {
public:
    // The most one request may send: its body's limit and this much for the rest.
    static constexpr std::size_t head_allowance = 64 * 1024;

    void set_request_limit(std::size_t body_bytes) {
        set_payload_max_length(body_bytes);
        m_read_limit = body_bytes + head_allowance;
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        const bool ret = httplib::detail::process_server_socket(
            svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
            write_timeout_sec_, write_timeout_usec_,
            [this](httplib::Stream& strm, bool close_connection, bool& connection_closed) {
                // A failure (memory) ends this connection, never the server's thread.
                try {
                    BoundedStream bounded(strm, m_read_limit);
                    const bool processed = process_request(bounded, close_connection, connection_closed, nullptr);
                    return bounded.flush() && processed;
                } catch (...) {
                    return false;
                }
            });
        httplib::detail::shutdown_socket(sock);
        httplib::detail::close_socket(sock);
        return ret;
    }

    std::size_t m_read_limit = CPPHTTPLIB_PAYLOAD_MAX_LENGTH;
};

}  // namespace Selvarine::UI
