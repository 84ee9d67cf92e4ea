// The round trip of one callc through the browser host over loopback, against
// its peers measured in the same run:
//   callc on a kept-alive connection   (what the page pays on every call), of
//     a do-nothing command and of a real small one the page calls often
//     ("get_lang", through the program's own command dispatcher)
//   callc on a fresh connection         (connect, request, answer, close)
//   a bare loopback echo of the same bytes on a kept-alive connection
// and, to tell the server's share from the UI thread's, a request the server
// answers alone (a missing asset) on the kept-alive connection.
// bridge_bench [calls]: prints "name median_ms mean_ms" per measure, then ratios.
// The host runs in this process, its UI thread being the main thread; the
// client is a plain socket with Nagle's algorithm off, each request one write,
// as a browser sends it.
#include "app/CommandDispatcher.h"
#include "base/Text.h"
#include "base/win/ComScope.h"
#include "base/win/ComTypes.h"
#include "base/win/FileContent.h"
#include "base/win/Handles.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/browserhost/BrowserHostOptions.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Selvarine;

namespace {

// A socket, owned by the ground's handle type.
struct SocketTraits {
    using Type = SOCKET;
    // Zero can be a real socket, so the empty state has to be INVALID_SOCKET.
    static SOCKET none() noexcept { return INVALID_SOCKET; }
    static bool valid(SOCKET s) noexcept { return s != INVALID_SOCKET; }
    static void free(SOCKET s) noexcept { closesocket(s); }
};
using Socket = UniqueResource<SocketTraits>;

// With Nagle's algorithm on, a small write may wait for the acknowledgement of an earlier one, and
// that wait would show up in the measured times.
void no_delay(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

Socket connect_to(std::uint16_t port) {
    Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return s;
    no_delay(s.get());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection comes back as an empty Socket, so callers need one test for both
    // failures.
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) s.reset();
    return s;
}

// send may accept only part of the bytes, so the loop goes on from the first unsent one until all
// are out or the connection fails.
bool send_all(SOCKET s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One HTTP answer: its status, body, and whether the server keeps the connection.
struct Answer {
    int status = 0;
    std::string body;
    bool keeps = true;
    std::string cookie;  // "<name>=<value>" of its Set-Cookie
};

bool read_answer(SOCKET s, std::string& pending, Answer& answer) {
    char buffer[16384];
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        const int n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = pending.substr(0, head_end);
    answer.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    const std::string lower = ascii_lowered(head);
    const std::size_t length_at = lower.find("\r\ncontent-length:");
    const std::size_t length =
        length_at == std::string::npos ? 0 : std::strtoul(head.c_str() + length_at + 17, nullptr, 10);
    answer.keeps = lower.find("\r\nconnection: close") == std::string::npos;
    const std::size_t cookie_at = lower.find("\r\nset-cookie:");
    answer.cookie.clear();
    if (cookie_at != std::string::npos) {
        std::size_t from = cookie_at + 13;
        while (from < head.size() && head[from] == ' ') ++from;
        answer.cookie = head.substr(from, head.find_first_of(";\r", from) - from);
    }
    while (pending.size() < head_end + 4 + length) {
        const int n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    answer.body = pending.substr(head_end + 4, length);
    pending.erase(0, head_end + 4 + length);
    return true;
}

struct Figures {
    // -1 marks a measure that was not taken.
    double median_ms = -1;
    double mean_ms = -1;
};

Figures figures(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    // For an even count this takes the upper of the two middle values: with 200 times, index 100,
    // the 101st smallest.
    return {ms[ms.size() / 2], std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size())};
}

// The steady clock never runs backwards, so a change of the system time cannot distort a measure.
double since_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A loopback echo server on its own thread: whatever a connection sends comes back.
class EchoServer {
public:
    // Listening starts before the constructor returns, so a client may connect at once and wait in
    // the queue until the thread accepts it. On failure the port stays 0 and no thread starts.
    EchoServer() {
        m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(address);
        // Port 0 in the address lets the system pick a free one; getsockname then tells which.
        if (bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener.get(), 1) != 0 ||
            getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            Socket peer(accept(m_listener.get(), nullptr, nullptr));
            if (!peer) return;
            no_delay(peer.get());
            char buffer[16384];
            for (;;) {
                const int n = recv(peer.get(), buffer, sizeof(buffer), 0);
                // Ends when the client closes its side (recv gives 0) or on an error. One
                // connection is served in the object's life.
                if (n <= 0 || !send_all(peer.get(), std::string(buffer, static_cast<std::size_t>(n)))) return;
            }
        });
    }
    ~EchoServer() {
        // Closing the listener ends an accept that is still waiting; otherwise join could block
        // forever. A connected client must be closed before this point, because the thread may be
        // waiting in recv on it.
        m_listener.reset();
        if (m_thread.joinable()) m_thread.join();
    }
    std::uint16_t port() const { return m_port; }

private:
    Socket m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// "bench" does nothing; every other command goes to the program's dispatcher.
void bench_command(VARIANT* result, UI::IBSDialog* dialog, const VARIANT* command, const VARIANT* argument1,
                   const VARIANT* argument2, const VARIANT* argument3, const VARIANT* argument4) {
    if (command && command->vt == VT_BSTR && command->bstrVal && std::wstring(command->bstrVal) == L"bench") {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(L"ok");
        return;
    }
    Assistant::dispatch_command(result, dialog, command, argument1, argument2, argument3, argument4);
}

struct Run {
    std::uint16_t port = 0;
    std::string launch_path;  // "/launch/<token>"
    std::string cookie;       // the session's, once the launch address was used
    int calls = 200;
    Figures kept, command, fresh, echo, asset;
    std::string language;  // what get_lang answered
    int reconnects = 0;
    bool ok = false;
};

std::string request_text(const Run& run, const std::string& method, const std::string& path, const std::string& body) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(run.port) +
                       "\r\nSec-Fetch-Dest: script\r\n";
    if (!run.cookie.empty()) text += "Cookie: " + run.cookie + "\r\n";
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

void client(Run& run) {
    // The launch address once, for the session's cookie; then the page's
    // start: its number from the script the host serves it.
    Socket s = connect_to(run.port);
    std::string pending;
    Answer answer;
    if (!s || !send_all(s.get(), request_text(run, "GET", run.launch_path, "")) ||
        !read_answer(s.get(), pending, answer) || answer.status != 303 || answer.cookie.empty())
        return;
    run.cookie = answer.cookie;
    if (!answer.keeps) s = connect_to(run.port), pending.clear();
    if (!s || !send_all(s.get(), request_text(run, "GET", "/__bridge/external.js", "")) ||
        !read_answer(s.get(), pending, answer) || answer.status != 200)
        return;
    std::uint64_t page = 0;
    const std::size_t at = answer.body.find("\"page\":");
    if (at != std::string::npos) page = std::strtoull(answer.body.c_str() + at + 7, nullptr, 10);
    const auto callc_of = [&](const char* command) {
        const std::string body = std::string(R"({"command":{"type":"string","value":")") + command +
                                 R"("},"args":[{"type":"empty"},{"type":"empty"},)"
                                 R"({"type":"empty"},{"type":"empty"}],"seen":0,"page":)" +
                                 std::to_string(page) + "}";
        return request_text(run, "POST", "/__bridge/callc", body);
    };
    const std::string callc = callc_of("bench");
    const std::string get_lang = callc_of("get_lang");

    // Kept alive: one connection as long as the host keeps it.
    std::vector<double> times;
    if (!answer.keeps) s = connect_to(run.port), pending.clear();
    // The two commands take turns on the connection, the first alternating,
    // so that both meet the same moments of the machine.
    const auto call = [&](const std::string& request, std::vector<double>& into) {
        const auto start = std::chrono::steady_clock::now();
        if (!s || !send_all(s.get(), request) || !read_answer(s.get(), pending, answer) || answer.status != 200)
            return false;
        into.push_back(since_ms(start));
        if (!answer.keeps) {
            s = connect_to(run.port);
            pending.clear();
            ++run.reconnects;
        }
        return true;
    };
    std::vector<double> command_times;
    for (int i = 0; i < run.calls; ++i) {
        const bool nothing_first = i % 2 == 0;
        if (!call(nothing_first ? callc : get_lang, nothing_first ? times : command_times)) return;
        if (!nothing_first) run.language = answer.body;
        if (!call(nothing_first ? get_lang : callc, nothing_first ? command_times : times)) return;
        if (nothing_first) run.language = answer.body;
    }
    run.kept = figures(times);
    run.command = figures(command_times);

    // A request the server answers on its own threads (a missing asset), kept alive.
    const std::string asset = request_text(run, "GET", "/css/none.css", "");
    times.clear();
    for (int i = 0; i < run.calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!s || !send_all(s.get(), asset) || !read_answer(s.get(), pending, answer) || answer.status != 404) return;
        times.push_back(since_ms(start));
        if (!answer.keeps) {
            s = connect_to(run.port);
            pending.clear();
            ++run.reconnects;
        }
    }
    run.asset = figures(times);

    // Fresh: connect, one request, close.
    times.clear();
    for (int i = 0; i < run.calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Socket fresh = connect_to(run.port);
        std::string rest;
        if (!fresh || !send_all(fresh.get(), callc) || !read_answer(fresh.get(), rest, answer) || answer.status != 200)
            return;
        fresh.reset();
        times.push_back(since_ms(start));
    }
    run.fresh = figures(times);

    // The bare echo: the same request out and back, kept alive.
    EchoServer echo;
    Socket e = connect_to(echo.port());
    if (!e) return;
    times.clear();
    std::string back(callc.size(), '\0');
    for (int i = 0; i < run.calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!send_all(e.get(), callc)) return;
        std::size_t got = 0;
        while (got < callc.size()) {
            const int n = recv(e.get(), back.data() + got, static_cast<int>(back.size() - got), 0);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
        times.push_back(since_ms(start));
    }
    e.reset();
    run.echo = figures(times);
    run.ok = true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Run run;
    if (argc > 1) run.calls = std::max(10, _wtoi(argv[1]));
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    const ComScope com;

    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring address_file = std::wstring(folder) + L"bridge-bench-address.txt";
    const std::wstring page_file = std::wstring(folder) + L"bridge-bench-page.html";
    if (FAILED(Assistant::write_file_content(
            page_file, "<!DOCTYPE html><html><head><title>bench</title></head><body></body></html>",
            FILE_ATTRIBUTE_NORMAL)))
        return 1;

    UI::DialogCreateParams params;
    params.command_handler = &bench_command;
    UI::BrowserHostOptions options;
    options.address_file = address_file;
    options.page_file = page_file;
    options.launch_browser = false;
    options.may_end_now = [] { return false; };  // no page polls here: the host must not end
    UI::IBSDialog* host = UI::create_browser_host(&params, options);
    if (!host) {
        fprintf(stderr, "bridge_bench: no browser host\n");
        return 1;
    }
    // The launch address: http://127.0.0.1:<port>/launch/<token>
    std::string address;
    if (FAILED(Assistant::read_file_content(address_file, FILE_ATTRIBUTE_NORMAL, address))) return 1;
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    const std::size_t port_at = address.find(':', 5);
    const std::size_t path_at = address.find('/', port_at);
    if (port_at == std::string::npos || path_at == std::string::npos) return 1;
    run.port = static_cast<std::uint16_t>(std::atoi(address.c_str() + port_at + 1));
    run.launch_path = address.substr(path_at);

    const DWORD ui_thread = GetCurrentThreadId();
    std::thread worker([&] {
        client(run);
        PostThreadMessageW(ui_thread, WM_QUIT, 0, 0);
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    worker.join();
    UI::destroy_bs_dialog(host);
    WSACleanup();
    DeleteFileW(page_file.c_str());
    if (!run.ok) {
        fprintf(stderr, "bridge_bench: a request failed\n");
        return 1;
    }
    printf("calls %d (reconnects on the kept-alive connection: %d)\n", run.calls, run.reconnects);
    printf(
        "commands: bench = a handler that answers \"ok\" and does nothing; get_lang = the program's dispatcher "
        "and command (answered %s)\n",
        run.language.c_str());
    printf("%-22s median %.3f ms  mean %.3f ms\n", "callc_kept_alive", run.kept.median_ms, run.kept.mean_ms);
    printf("%-22s median %.3f ms  mean %.3f ms\n", "callc_get_lang_kept", run.command.median_ms, run.command.mean_ms);
    printf("%-22s median %.3f ms  mean %.3f ms\n", "asset_404_kept_alive", run.asset.median_ms, run.asset.mean_ms);
    printf("%-22s median %.3f ms  mean %.3f ms\n", "callc_fresh_connection", run.fresh.median_ms, run.fresh.mean_ms);
    printf("%-22s median %.3f ms  mean %.3f ms\n", "bare_loopback_echo", run.echo.median_ms, run.echo.mean_ms);
    printf("ratio callc_kept_alive / callc_fresh_connection = %.2f\n", run.kept.median_ms / run.fresh.median_ms);
    printf("ratio callc_kept_alive / bare_loopback_echo = %.2f\n", run.kept.median_ms / run.echo.median_ms);
    printf("ratio callc_get_lang_kept / callc_kept_alive = %.2f (the real command's own cost: %.3f ms)\n",
           run.command.median_ms / run.kept.median_ms, run.command.median_ms - run.kept.median_ms);
    return 0;
}
