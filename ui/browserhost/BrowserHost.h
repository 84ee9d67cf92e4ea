// The browser host's dialog object. Its jobs live in files of their own: the
// object and its message window (BrowserHost.cpp), the page's requests
// (BrowserHostRoutes.cpp), the long-poll outbox of host calls
// (BrowserHostOutbox.cpp), the host's boxes in the page (BrowserHostBoxes.cpp),
// the page and its assets (BrowserHostResources.cpp),
// publishing the address (BrowserHostAddress.cpp) and the proxies of page
// objects (PageObject.cpp).
//
// The server's threads never hold a reference on the host: what they run on
// the UI thread goes through the gate, which fails at once after the end, and
// their long polls end with it, so the destructor's wait for the server never
// waits for the UI thread.
#pragma once

#include "base/win/ComTypes.h"
#include "base/win/Handles.h"
#include "ui/bridge/AsyncCallQueue.h"
#include "ui/bridge/BridgedDialog.h"
#include "ui/bridge/PageBoxes.h"
#include "ui/browserhost/BridgeServer.h"
#include "ui/browserhost/BrowserHostAccess.h"
#include "ui/browserhost/BrowserHostMessages.h"
#include "ui/browserhost/BrowserHostOptions.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <optional>
#include <thread>
#include <vector>

namespace Selvarine::UI {

// A page call whose answer is needed while the page cannot give it (it waits
// in a synchronous request of its own): ERROR_BUSY.
constexpr HRESULT page_cannot_answer = static_cast<HRESULT>(0x800700AAL);
// A call for a page that a newer one has replaced, or that has gone: ERROR_CANCELLED.
constexpr HRESULT page_replaced = static_cast<HRESULT>(0x800704C7L);

class BrowserHost final : public BridgedDialog, public PageBoxHost {
public:
    using json = nlohmann::json;

    BrowserHost(const DialogCreateParams& params, BrowserHostOptions options);
    // Waits for the server's threads, which by then wait for nothing.
    ~BrowserHost() override;

    // The window, the token, the server and the address; false when one fails.
    bool start();
    // Stops the server and the long polls, fails waiting and later page calls,
    // removes the address; does not wait for the server's threads.
    void close() noexcept override;

    // --- IBSDialog ---------------------------------------------------------------
    HWND GetHwnd() override { return m_window; }
    HRESULT SetSize(int, int) override { return S_OK; }  // a browser tab sizes itself

    // --- ScriptTarget: on the UI thread ------------------------------------------
    HRESULT call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) override;
    HRESULT set_variable(const wchar_t* name, const VARIANT* value) override;
    HRESULT get_variable(const wchar_t* name, VARIANT* value) override;
    HRESULT execute_script(const wchar_t* code) override;
    // A page object cannot be handed across to the host as a live object.
    HRESULT new_object(const wchar_t*, IDispatch**, IDispatch*) override { return E_NOTIMPL; }

    // A page function the host holds, called as its proxy was (automation
    // order, `this` last), on the UI thread.
    [[nodiscard]] HRESULT call_page_object(std::int64_t ref, std::uint64_t page, DISPPARAMS* parameters,
                                           VARIANT* result) noexcept;
    // A proxy's end, on any thread: the page may let go of the object.
    void release_page_object(std::int64_t ref, std::uint64_t page) noexcept;

    // --- AsyncCallSite ------------------------------------------------------------------
    CommandHandler command_handler() override { return m_command_handler; }

    // --- PageBoxHost: a box inside a request of the page comes back as that
    // request's early answer, for the page's own modal dialog; any other goes
    // through the outbox to the page's in-page dialog.
    HRESULT show_in_page(const PageBox& box, int* button) override;

    json to_json(const VARIANT& value);
    // A value the page sent; its objects are those of `page`.
    [[nodiscard]] HRESULT from_value(const Assistant::ScriptValue& value, Variant& out, std::uint64_t page);

private:
    struct Outgoing {
        std::int64_t seq;
        json call;
    };
    // A request of the page while the UI thread runs it: the server's thread
    // answers it with its result, or earlier with a box the page must answer
    // first (and the request with that answer takes over the wait).
    // Under m_events_lock.
    struct RequestExchange {
        std::uint64_t page = 0;
        bool done = false;
        int status = 200;
        json answer;
        json box;  // a box for the page; null when none
        std::int64_t box_id = 0;
        bool box_sent = false;
        std::optional<int> box_answer;
        bool page_gone = false;  // the page went away while it showed the box
    };
    using Exchange = std::shared_ptr<RequestExchange>;
    // The command and its four arguments.
    using CommandVariants = Variant[5];
    // A request's work on the UI thread: E_INVALIDARG for a malformed body.
    using RequestWork = HRESULT (BrowserHost::*)(const json& body, std::uint64_t page, json& answer);

    // The object and its window (BrowserHost.cpp)
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    bool create_window();
    bool start_server();
    // Ends the server's listening; its threads end on their own soon after.
    void stop_server() noexcept;

    // Host-to-page calls (BrowserHostOutbox.cpp, UI thread). `page`: the page
    // the call belongs to (a page object's), 0 for the current page.
    [[nodiscard]] HRESULT page_call(json call, VARIANT* result, std::uint64_t page = 0);
    bool page_alive();
    // A new page's start: the page before it is replaced (its waiting calls
    // fail, its requests are refused from now on). The script of the page
    // with its starting point.
    std::string start_page();
    // The request comes from the current page.
    bool current_page(std::uint64_t page);
    std::uint64_t current_page_number();
    // Ends the program the way closing the window does once the page has
    // been gone long enough and the program may end (on the UI thread's timer).
    void end_if_page_gone();
    static UINT page_watch_interval();
    // Waits for the page's answer, taking sent messages and the gate's calls
    // meanwhile: the page may call the host (callc) from inside the function
    // the host called. E_ABORT when the host ends, a time-out error when the
    // page does not answer.
    [[nodiscard]] HRESULT wait_for_answer(std::int64_t seq, json& answer);
    // Calls not yet seen by the page, for the answer of one of its requests.
    json calls_after(std::int64_t seen);
    void forget_calls_up_to(std::int64_t seen);
    void serve_events(const httplib::Request& request, httplib::Response& response);
    // Counts a request of the page while it is answered, so that the page is
    // not taken as gone meanwhile.
    class PageContact {
    public:
        explicit PageContact(BrowserHost& host);
        ~PageContact();
        PageContact(const PageContact&) = delete;
        PageContact& operator=(const PageContact&) = delete;

    private:
        BrowserHost& m_host;
    };
    // Whether the page has been out of touch for that long (under m_events_lock).
    bool page_silent_for(DWORD milliseconds) const;
    void receive_answer(const httplib::Request& request, httplib::Response& response);

    // The page's requests (BrowserHostRoutes.cpp)
    static std::string header(const httplib::Request& request, const char* name);
    // The headers every answer carries; `nonce` for the page itself.
    void add_policy_headers(httplib::Response& response, const std::string& nonce, const std::string& handler_hashes);
    void refuse(httplib::Response& response);
    // A launch request: the session's cookie and the way on to the page, or a refusal.
    void answer_launch(const std::string& token, httplib::Response& response);
    void add_routes();
    // A request of the page, run on the UI thread; the answer carries every
    // host call the page has not seen yet.
    void page_request(const httplib::Request& request, httplib::Response& response, RequestWork work);
    // Answers the request once its exchange has its result or a box.
    void answer_exchange(const Exchange& exchange, std::int64_t seen, httplib::Response& response);
    [[nodiscard]] HRESULT command_variants(const PageCommand& command, std::uint64_t page, CommandVariants& variants);
    [[nodiscard]] HRESULT run_callc(const json& body, std::uint64_t page, json& answer);
    [[nodiscard]] HRESULT run_async(const json& body, std::uint64_t page, json& answer);
    [[nodiscard]] HRESULT run_chrome(const json& body, std::uint64_t page, json& answer);

    // The host's boxes in the page (BrowserHostBoxes.cpp)
    json box_record(const PageBox& box) const;
    // The button of `box` the page chose, or the box's last (No, Cancel) for
    // anything else and for a page that went away.
    static int chosen_button(const PageBox& box, std::optional<int> answer);
    // A copy of the exchange: the list of requests may grow meanwhile.
    HRESULT box_in_request(Exchange exchange, const PageBox& box, int* button);
    HRESULT box_through_outbox(const PageBox& box, int* button);
    // Waits until `ready` (called under m_events_lock) holds: on the UI thread
    // taking the gate's calls and sent messages meanwhile, elsewhere on the
    // events' condition. E_ABORT at the host's end.
    [[nodiscard]] HRESULT wait_for_page(const std::function<bool()>& ready);
    // The page's answer to a box of its request, which then waits for that request's result.
    void receive_box_answer(const httplib::Request& request, httplib::Response& response);
    // Held by the page while its own dialog shows a box (its script waits
    // meanwhile): the page is in touch, and a closed connection means it went away.
    void hold_box(const httplib::Request& request, httplib::Response& response);

    // The page and its assets (BrowserHostResources.cpp)
    static bool load_resource(HMODULE module, const wchar_t* name, const wchar_t* type, std::string& bytes);
    void serve_page(httplib::Response& response);
    void serve_asset(const std::string& folder, const std::string& file, httplib::Response& response);

    // The address (BrowserHostAddress.cpp): a new launch token, its address
    // in the address file (where the options name one) and to the browser;
    // false when no token could be made.
    bool publish_address();

    CommandHandler m_command_handler;
    MessageHandler m_message_handler;
    std::uint32_t m_html_resource_id;
    HMODULE m_resource_module;
    BrowserHostOptions m_options;
    std::atomic<HWND> m_window{nullptr};
    BrowserHostAccess m_access;
    BrowserHostSession m_session;
    BridgeServer m_server;
    std::thread m_server_thread;
    std::atomic<bool> m_server_ended{false};
    std::wstring m_address_file;
    std::atomic<bool> m_stopping{false};
    int m_in_page_request = 0;  // UI thread only

    std::mutex m_events_lock;
    std::condition_variable m_events_changed;
    std::deque<Outgoing> m_outbox;
    std::int64_t m_last_seq = 0;
    std::map<std::int64_t, json> m_answers;
    std::set<std::int64_t> m_awaited;  // the calls the host waits for: only their answers are kept
    int m_polls_waiting = 0;
    DWORD m_last_poll_tick = 0;
    std::uint64_t m_page = 0;           // the current page's number; 0 before the first
    std::int64_t m_page_start_seq = 0;  // the last host call made before the current page started
    int m_page_contacts = 0;            // requests of the page being answered
    DWORD m_last_contact_tick = 0;      // when the last of them ended
    DWORD m_started_tick = GetTickCount();
    DWORD m_launch_tick = 0;       // when the page was last opened again
    bool m_awaiting_page = false;  // no page has started since then
    UniqueHandle m_answer_arrived{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    bool m_closed = false;  // UI thread only
    DWORD m_ui_thread = 0;
    std::vector<Exchange> m_exchanges;               // UI thread only: the requests it runs, innermost last
    std::map<std::int64_t, Exchange> m_shown_boxes;  // boxes sent to the page, awaiting its answer
    std::int64_t m_last_box = 0;

    AsyncCallQueue m_queue;  // last: it waits for its worker before the rest goes
};

}  // namespace Selvarine::UI
