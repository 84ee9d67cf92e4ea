// The browser host's dialog object. Its jobs live in files of their own: the
// object and its message window (BrowserHost.cpp), the page's requests
// (BrowserHostRoutes.cpp), the long-poll outbox of host calls
// (BrowserHostOutbox.cpp), the page and its assets (BrowserHostResources.cpp),
// publishing the address (BrowserHostAddress.cpp) and the proxies of page
// objects (PageObjectProxy.cpp).
#pragma once

#include "ui/AsyncCallQueue.h"
#include "ui/BridgedDialog.h"
#include "ui/BrowserHost.h"
#include "ui/BrowserHostAccess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Selvarine::UI {

class BrowserHost : public BridgedDialog {
public:
    using json = nlohmann::json;

    BrowserHost(const DialogCreateParams& params, BrowserHostOptions options);
    ~BrowserHost() override;

    bool start();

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

    // A page function the host holds, called with these arguments (page order).
    HRESULT call_page_object(std::int64_t ref, json args, VARIANT* result);

    // --- AsyncCallSite ------------------------------------------------------------------
    CommandHandler command_handler() override { return m_command_handler; }

    json to_json(const VARIANT& value);
    // False when the JSON is no tagged value (the request is then refused).
    bool from_json(const json& tagged, VARIANT* out);

private:
    struct Outgoing {
        std::int64_t seq;
        json call;
    };
    struct CommandVariants {
        VARIANT values[5];
        CommandVariants() {
            for (VARIANT& v : values) VariantInit(&v);
        }
        ~CommandVariants() {
            for (VARIANT& v : values) VariantClear(&v);
        }
    };
    using RequestWork = json (BrowserHost::*)(const json& body, bool& ok);

    // The object and its window (BrowserHost.cpp)
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    bool create_window();
    // Runs work on the UI thread and waits for it; false when the window is gone.
    bool run_on_ui_thread(const std::function<void()>& work);

    // Host-to-page calls (BrowserHostOutbox.cpp, UI thread)
    HRESULT page_call(json call, VARIANT* result);
    bool page_alive();
    // Waits for the page's answer, taking sent messages meanwhile: the page may
    // call the host (callc) from inside the function the host called.
    bool wait_for_answer(std::int64_t seq, json& answer);
    // Calls not yet seen by the page, for the answer of one of its requests.
    json calls_after(std::int64_t seen);
    void forget_calls_up_to(std::int64_t seen);
    void serve_events(const httplib::Request& request, httplib::Response& response);
    void receive_answer(const httplib::Request& request, httplib::Response& response);

    // The page's requests (BrowserHostRoutes.cpp)
    static std::string header(const httplib::Request& request, const char* name);
    void refuse(httplib::Response& response);
    void add_routes();
    // A request of the page, run on the UI thread; the answer carries every
    // host call the page has not seen yet.
    void page_request(const httplib::Request& request, httplib::Response& response, RequestWork work);
    bool read_command(const json& body, CommandVariants& variants);
    json run_callc(const json& body, bool& ok);
    json run_async(const json& body, bool& ok);
    json run_chrome(const json& body, bool& ok);

    // The page and its assets (BrowserHostResources.cpp)
    static bool load_resource(HMODULE module, const wchar_t* name, const wchar_t* type, std::string& bytes);
    void serve_page(httplib::Response& response);
    void serve_asset(const std::string& folder, const std::string& file, httplib::Response& response);

    // The address (BrowserHostAddress.cpp)
    void publish_address();

    CommandHandler m_command_handler;
    MessageHandler m_message_handler;
    std::uint32_t m_html_resource_id;
    HMODULE m_resource_module;
    BrowserHostOptions m_options;
    std::atomic<HWND> m_window{nullptr};
    BrowserHostAccess m_access;
    httplib::Server m_server;
    std::thread m_server_thread;
    std::wstring m_address_file;
    std::atomic<bool> m_stopping{false};
    int m_in_page_request = 0;  // UI thread only

    std::mutex m_events_lock;
    std::condition_variable m_events_changed;
    std::deque<Outgoing> m_outbox;
    std::int64_t m_last_seq = 0;
    std::map<std::int64_t, json> m_answers;
    int m_polls_waiting = 0;
    DWORD m_last_poll_tick = 0;
    HANDLE m_answer_arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    AsyncCallQueue m_queue;  // last: it waits for its worker before the rest goes
};

}  // namespace Selvarine::UI
