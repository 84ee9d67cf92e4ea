#include "ui/BrowserHost.h"

#include "base/ScriptValueJson.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "base/win/WinApplication.h"
#include "base/win/FileContent.h"
#include "ui/AsyncCallQueue.h"
#include "ui/BridgedDialog.h"
#include "ui/BrowserExternalScript.h"
#include "ui/BrowserHostAccess.h"
#include "ui/DialogRules.h"
#include "ui/LiveDialogs.h"
#include "ui/ScriptBridge.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Selvarine::UI {
namespace {

using nlohmann::json;
using Assistant::PageObjectRef;
using Assistant::ScriptValue;

// Work of a page request, run on the UI thread through the host-call message.
constexpr WPARAM host_page_request = 0x100;
// How long the host waits for the page to answer one of its calls.
constexpr DWORD page_answer_timeout_ms = 30000;
// A page that has not asked for events for this long is taken as gone.
constexpr DWORD page_alive_ms = 30000;
constexpr wchar_t window_class[] = L"SelvarineBrowserHost";

// {d3c1b0e2-5a7f-4c1e-9b8a-2f6e4d1c7a90}: identifies our own page-object proxies.
const IID IID_PageObject = {0xd3c1b0e2, 0x5a7f, 0x4c1e, {0x9b, 0x8a, 0x2f, 0x6e, 0x4d, 0x1c, 0x7a, 0x90}};

class BrowserHost;

// A function or object of the page, as the host holds it: calling its "call"
// method calls it in the page.
class PageObject : public IDispatch {
public:
    PageObject(BrowserHost* host, std::int64_t ref) : m_host(host), m_ref(ref) {}
    virtual ~PageObject() = default;
    std::int64_t ref() const { return m_ref; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_PageObject) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (count == 1 && names && ids && std::wstring(names[0]) == L"call") {
            ids[0] = 1;
            return S_OK;
        }
        if (ids)
            for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

private:
    BrowserHost* m_host;
    std::int64_t m_ref;
    std::atomic<ULONG> m_references{1};
};

class BrowserHost : public BridgedDialog {
public:
    BrowserHost(const DialogCreateParams& params, BrowserHostOptions options)
        : m_command_handler(params.command_handler),
          m_message_handler(params.message_handler),
          m_html_resource_id(params.html_resource_id),
          m_resource_module(params.resource_module ? params.resource_module : GetModuleHandleW(nullptr)),
          m_options(std::move(options)),
          m_queue(AsyncCallQueue::Hooks{[] { CoInitialize(nullptr); }, [] { CoUninitialize(); }, nullptr}) {}

    ~BrowserHost() override {
        m_stopping = true;
        m_events_changed.notify_all();
        if (HWND window = m_window.exchange(nullptr)) DestroyWindow(window);
        m_server.stop();
        if (m_server_thread.joinable()) m_server_thread.join();
        if (!m_address_file.empty()) DeleteFileW(m_address_file.c_str());
        remove_live_dialog(this);
        if (m_answer_arrived) CloseHandle(m_answer_arrived);
    }

    bool start() {
        m_ui_thread = GetCurrentThreadId();
        if (!create_window()) return false;
        m_access.token = make_access_token();
        if (m_access.token.empty()) return false;
        add_routes();
        const int port = m_server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return false;
        m_access.port = static_cast<std::uint16_t>(port);
        m_server_thread = std::thread([this] { m_server.listen_after_bind(); });
        publish_address();
        add_live_dialog(this);
        return true;
    }

    // --- IBSDialog ---------------------------------------------------------------
    HWND GetHwnd() override { return m_window; }
    HRESULT SetSize(int, int) override { return S_OK; }  // a browser tab sizes itself

    // --- ScriptTarget: on the UI thread ------------------------------------------
    HRESULT call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) override {
        json call{{"type", "call"}, {"name", wide_to_utf8(name ? name : L"")}, {"args", json::array()}};
        for (UINT i = count; i > 0; --i) call["args"].push_back(to_json(arguments[i - 1]));  // automation order
        return page_call(std::move(call), result);
    }
    HRESULT set_variable(const wchar_t* name, const VARIANT* value) override {
        return page_call({{"type", "set"}, {"name", wide_to_utf8(name ? name : L"")}, {"value", to_json(*value)}},
                         nullptr);
    }
    HRESULT get_variable(const wchar_t* name, VARIANT* value) override {
        return page_call({{"type", "get"}, {"name", wide_to_utf8(name ? name : L"")}}, value);
    }
    HRESULT execute_script(const wchar_t* code) override {
        return page_call({{"type", "exec"}, {"code", wide_to_utf8(code ? code : L"")}}, nullptr);
    }
    // A page object cannot be handed across to the host as a live object.
    HRESULT new_object(const wchar_t*, IDispatch**, IDispatch*) override { return E_NOTIMPL; }

    // A page function the host holds, called with these arguments (page order).
    HRESULT call_page_object(std::int64_t ref, json args, VARIANT* result) {
        return page_call({{"type", "callback"}, {"ref", ref}, {"args", std::move(args)}}, result);
    }

    // --- AsyncCallSite ------------------------------------------------------------------
    CommandHandler command_handler() override { return m_command_handler; }

    json to_json(const VARIANT& value) {
        if (value.vt == VT_DISPATCH && value.pdispVal) {
            PageObject* page_object = nullptr;
            if (SUCCEEDED(value.pdispVal->QueryInterface(IID_PageObject, reinterpret_cast<void**>(&page_object)))) {
                const std::int64_t ref = page_object->ref();
                page_object->Release();
                return {{"type", "object"}, {"ref", ref}};
            }
        }
        return Assistant::script_value_to_json(Assistant::script_value_from_variant(value));
    }

    // False when the JSON is no tagged value (the request is then refused).
    bool from_json(const json& tagged, VARIANT* out) {
        VariantInit(out);
        const std::optional<ScriptValue> value = Assistant::script_value_from_json(tagged);
        if (!value) return false;
        if (value->is(Assistant::ScriptType::object)) {
            auto ref = std::dynamic_pointer_cast<PageObjectRef>(value->object());
            if (!ref) return true;  // an object the page could not name: empty
            out->vt = VT_DISPATCH;
            out->pdispVal = new PageObject(this, ref->id());
            return true;
        }
        Assistant::script_value_to_variant(*value, out);
        return true;
    }

private:
    struct Outgoing {
        std::int64_t seq;
        json call;
    };

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* host = reinterpret_cast<BrowserHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (host && message == host_call_message) {
            if (wparam == host_page_request) {
                if (!lparam) return E_FAIL;
                (*reinterpret_cast<std::function<void()>*>(lparam))();
                return S_OK;
            }
            return handle_host_call(*host, wparam, lparam);
        } else if (host && message == WM_TIMER) {
            KillTimer(window, wparam);
            return 0;
        } else if (host && message == WM_CLOSE) {
            DestroyWindow(window);
            if (host->m_message_handler) host->m_message_handler(host, WM_CLOSE, 0, 0);
            return 0;
        } else if (host && message == WM_DESTROY) {
            host->m_window = nullptr;
            remove_live_dialog(host);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    bool create_window() {
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof(klass);
        klass.lpfnWndProc = &window_procedure;
        klass.hInstance = GetModuleHandleW(nullptr);
        klass.lpszClassName = window_class;
        RegisterClassExW(&klass);  // fails harmlessly when already registered
        // A message-only window: the page is in the browser; this window only
        // carries the bridge's messages to the UI thread.
        m_window = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), this);
        return m_window != nullptr;
    }

    // Runs work on the UI thread and waits for it; false when the window is gone.
    bool run_on_ui_thread(const std::function<void()>& work) {
        HWND window = m_window;
        if (!window || m_stopping) return false;
        std::function<void()> copy = work;
        DWORD_PTR answer = static_cast<DWORD_PTR>(E_FAIL);
        if (!SendMessageTimeoutW(window, host_call_message, host_page_request, reinterpret_cast<LPARAM>(&copy),
                                 SMTO_NORMAL, INFINITE, &answer))
            return false;
        return static_cast<HRESULT>(answer) == S_OK;
    }

    // --- Host-to-page calls (UI thread) ---------------------------------------------
    HRESULT page_call(json call, VARIANT* result) {
        if (result) VariantInit(result);
        // While the page waits in a synchronous request it cannot take calls:
        // this one rides on that request's answer, and the host does not wait.
        const bool wait = m_in_page_request == 0 && page_alive();
        call["wait"] = wait;
        std::int64_t seq;
        {
            std::lock_guard<std::mutex> hold(m_events_lock);
            seq = ++m_last_seq;
            call["seq"] = seq;
            m_outbox.push_back({seq, call});
        }
        m_events_changed.notify_all();
        if (!wait) return S_OK;
        json answer;
        if (!wait_for_answer(seq, answer)) return E_FAIL;
        if (answer.value("failed", false)) return DISP_E_EXCEPTION;
        if (result && answer.contains("result")) from_json(answer["result"], result);
        return S_OK;
    }

    bool page_alive() {
        std::lock_guard<std::mutex> hold(m_events_lock);
        return m_polls_waiting > 0 || (m_last_poll_tick != 0 && GetTickCount() - m_last_poll_tick < page_alive_ms);
    }

    // Waits for the page's answer, taking sent messages meanwhile: the page may
    // call the host (callc) from inside the function the host called.
    bool wait_for_answer(std::int64_t seq, json& answer) {
        const DWORD start = GetTickCount();
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(m_events_lock);
                auto found = m_answers.find(seq);
                if (found != m_answers.end()) {
                    answer = std::move(found->second);
                    m_answers.erase(found);
                    return true;
                }
            }
            const DWORD waited = GetTickCount() - start;
            if (waited >= page_answer_timeout_ms || m_stopping) return false;
            const DWORD woke = MsgWaitForMultipleObjects(1, &m_answer_arrived, FALSE, page_answer_timeout_ms - waited,
                                                         QS_SENDMESSAGE);
            if (woke == WAIT_OBJECT_0 + 1) {
                MSG message;
                PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            }
        }
    }

    // Calls not yet seen by the page, for the answer of one of its requests.
    json calls_after(std::int64_t seen) {
        std::lock_guard<std::mutex> hold(m_events_lock);
        json calls = json::array();
        for (const Outgoing& out : m_outbox)
            if (out.seq > seen) calls.push_back(out.call);
        return calls;
    }

    void forget_calls_up_to(std::int64_t seen) {
        std::lock_guard<std::mutex> hold(m_events_lock);
        while (!m_outbox.empty() && m_outbox.front().seq <= seen) m_outbox.pop_front();
    }

    // --- The page's requests -------------------------------------------------------
    static std::string header(const httplib::Request& request, const char* name) {
        return request.has_header(name) ? request.get_header_value(name) : std::string();
    }

    void refuse(httplib::Response& response) {
        response.status = 403;
        // The refused body is never read: the connection cannot carry another request.
        response.set_header("Connection", "close");
        response.set_content("Forbidden", "text/plain");
    }

    void add_routes() {
        m_server.set_payload_max_length(m_access.max_body_bytes);
        // Idle connections close soon, so that the host stops promptly at quit.
        m_server.set_keep_alive_timeout(1);
        m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            IncomingRequest incoming;
            incoming.path = request.path;
            incoming.host_header = header(request, "Host");
            if (request.has_header("Origin")) incoming.origin_header = header(request, "Origin");
            if (request.has_header("Sec-Fetch-Site")) incoming.fetch_site_header = header(request, "Sec-Fetch-Site");
            if (request.method == "POST") {
                // Only bodies of a stated length, within the limit.
                const std::string length = header(request, "Content-Length");
                if (length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos) {
                    refuse(response);
                    return httplib::Server::HandlerResponse::Handled;
                }
                incoming.body_bytes = static_cast<std::size_t>(std::stoull(length));
            }
            std::string resource;
            if (!request_allowed(incoming, m_access, &resource) || (request.method != "GET" && request.method != "POST")) {
                refuse(response);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        const std::string prefix = "/" + m_access.token + "/";
        m_server.Get(prefix, [this](const httplib::Request&, httplib::Response& response) { serve_page(response); });
        m_server.Get(prefix + "index.html",
                     [this](const httplib::Request&, httplib::Response& response) { serve_page(response); });
        m_server.Get(prefix + "__bridge/external.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(browser_external_script, "application/javascript; charset=utf-8");
        });
        m_server.Get(prefix + "__bridge/events", [this](const httplib::Request& request, httplib::Response& response) {
            serve_events(request, response);
        });
        m_server.Post(prefix + "__bridge/callc", [this](const httplib::Request& request, httplib::Response& response) {
            page_request(request, response, &BrowserHost::run_callc);
        });
        m_server.Post(prefix + "__bridge/async", [this](const httplib::Request& request, httplib::Response& response) {
            page_request(request, response, &BrowserHost::run_async);
        });
        m_server.Post(prefix + "__bridge/chrome", [this](const httplib::Request& request, httplib::Response& response) {
            page_request(request, response, &BrowserHost::run_chrome);
        });
        m_server.Post(prefix + "__bridge/answer", [this](const httplib::Request& request, httplib::Response& response) {
            json body = json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("seq") || !body["seq"].is_number_integer()) {
                response.status = 400;
                return;
            }
            {
                std::lock_guard<std::mutex> hold(m_events_lock);
                m_answers[body["seq"].get<std::int64_t>()] = body;
            }
            SetEvent(m_answer_arrived);
            response.set_content("{}", "application/json");
        });
        // Assets: "<folder>/<file>" is the resource named FILE of type FOLDER (capitals).
        m_server.Get(prefix + R"(([A-Za-z0-9_\-]+)/([A-Za-z0-9_.\-]+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         serve_asset(request.matches[1], request.matches[2], response);
                     });
    }

    using RequestWork = json (BrowserHost::*)(const json& body, bool& ok);

    // A request of the page, run on the UI thread; the answer carries every
    // host call the page has not seen yet.
    void page_request(const httplib::Request& request, httplib::Response& response, RequestWork work) {
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            response.status = 400;
            return;
        }
        std::int64_t seen = 0;
        if (body.contains("seen") && body["seen"].is_number_integer()) seen = body["seen"].get<std::int64_t>();
        forget_calls_up_to(seen);
        json answer;
        bool ok = false;
        const bool ran = run_on_ui_thread([&] {
            ++m_in_page_request;
            answer = (this->*work)(body, ok);
            --m_in_page_request;
        });
        if (!ran || !ok) {
            response.status = ran ? 400 : 503;
            return;
        }
        answer["calls"] = calls_after(seen);
        response.set_header("Cache-Control", "no-store");
        response.set_content(answer.dump(), "application/json");
    }

    struct CommandVariants {
        VARIANT values[5];
        CommandVariants() {
            for (VARIANT& v : values) VariantInit(&v);
        }
        ~CommandVariants() {
            for (VARIANT& v : values) VariantClear(&v);
        }
    };

    bool read_command(const json& body, CommandVariants& variants) {
        if (!body.contains("command") || !body.contains("args") || !body["args"].is_array() || body["args"].size() != 4)
            return false;
        if (!from_json(body["command"], &variants.values[0])) return false;
        for (int i = 0; i < 4; ++i)
            if (!from_json(body["args"][i], &variants.values[i + 1])) return false;
        return true;
    }

    json run_callc(const json& body, bool& ok) {
        CommandVariants v;
        if (!(ok = read_command(body, v))) return {};
        VARIANT result;
        VariantInit(&result);
        if (m_command_handler)
            m_command_handler(&result, this, &v.values[0], &v.values[1], &v.values[2], &v.values[3], &v.values[4]);
        json answer{{"result", to_json(result)}};
        VariantClear(&result);
        return answer;
    }

    json run_async(const json& body, bool& ok) {
        CommandVariants v;
        VARIANT callback;
        if (!(ok = read_command(body, v) && body.contains("callback") && from_json(body["callback"], &callback)))
            return {};
        const bool queued = body.value("queued", true);
        auto* item = new ExternalAsyncThread(queued, this, &callback, &v.values[0], &v.values[1], &v.values[2],
                                             &v.values[3], &v.values[4]);
        VariantClear(&callback);
        if (queued) {
            m_queue.enqueue(item);
        } else {
            std::thread([item] {
                item->Run();
                item->Delete();
            }).detach();
        }
        return json::object();
    }

    json run_chrome(const json& body, bool& ok) {
        if (!(ok = body.contains("id") && body["id"].is_string())) return {};
        const std::string id = body["id"].get<std::string>();
        // A browser tab cannot be moved, sized or minimised by its page: quit is
        // the one window action that applies.
        if (chrome_action_for(Assistant::utf8_to_utf16(id)) == ChromeAction::quit) PostQuitMessage(0);
        if (m_command_handler) {
            CommandVariants v;
            v.values[0].vt = VT_BSTR;
            v.values[0].bstrVal = SysAllocString(L"ui_notify");
            v.values[1].vt = VT_BSTR;
            v.values[1].bstrVal = SysAllocString(utf8_to_wide(id).c_str());
            VARIANT result;
            VariantInit(&result);
            m_command_handler(&result, this, &v.values[0], &v.values[1], &v.values[2], &v.values[3], &v.values[4]);
            VariantClear(&result);
        }
        return json::object();
    }

    void serve_events(const httplib::Request& request, httplib::Response& response) {
        std::int64_t after = 0;
        if (request.has_param("after")) {
            const std::string text = request.get_param_value("after");
            if (!text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos)
                after = std::stoll(text);
        }
        forget_calls_up_to(after);
        json calls = json::array();
        {
            std::unique_lock<std::mutex> hold(m_events_lock);
            ++m_polls_waiting;
            m_last_poll_tick = GetTickCount();
            m_events_changed.wait_for(hold, std::chrono::seconds(20), [&] { return m_stopping || m_last_seq > after; });
            --m_polls_waiting;
            m_last_poll_tick = GetTickCount();
            for (const Outgoing& out : m_outbox)
                if (out.seq > after) calls.push_back(out.call);
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(calls.dump(), "application/json");
    }

    static bool load_resource(HMODULE module, const wchar_t* name, const wchar_t* type, std::string& bytes) {
        HRSRC found = FindResourceW(module, name, type);
        if (!found) return false;
        HGLOBAL loaded = LoadResource(module, found);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (!data) return false;
        bytes.assign(static_cast<const char*>(data), SizeofResource(module, found));
        return true;
    }

    void serve_page(httplib::Response& response) {
        std::string page;
        bool found = false;
        if (!m_options.page_file.empty()) {
            found = SUCCEEDED(Assistant::read_file_content(m_options.page_file, FILE_ATTRIBUTE_NORMAL, page));
        } else if (m_html_resource_id) {
            found = load_resource(m_resource_module, MAKEINTRESOURCEW(m_html_resource_id), RT_HTML, page);
        }
        if (!found) {
            response.status = 404;
            response.set_content("The page is missing from this build.", "text/plain; charset=utf-8");
            return;
        }
        // Our external object comes first, before any of the page's own scripts.
        const std::string tag = "<script src=\"__bridge/external.js\"></script>";
        std::size_t head = page.find("<head");
        if (head == std::string::npos) head = page.find("<HEAD");
        const std::size_t insert_at = head == std::string::npos ? 0 : page.find('>', head);
        if (insert_at == std::string::npos || head == std::string::npos)
            page.insert(0, tag);
        else
            page.insert(insert_at + 1, tag);
        response.set_header("Cache-Control", "no-store");
        response.set_content(page, "text/html; charset=utf-8");
    }

    void serve_asset(const std::string& folder, const std::string& file, httplib::Response& response) {
        std::wstring type = utf8_to_wide(folder);
        std::wstring name = utf8_to_wide(file);
        CharUpperW(type.data());
        CharUpperW(name.data());
        std::string bytes;
        if (!load_resource(m_resource_module, name.c_str(), type.c_str(), bytes)) {
            response.status = 404;
            return;
        }
        const std::size_t dot = file.rfind('.');
        std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
        for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        static const std::map<std::string, std::string> types = {
            {"css", "text/css; charset=utf-8"}, {"js", "application/javascript; charset=utf-8"},
            {"png", "image/png"},              {"gif", "image/gif"},
            {"jpg", "image/jpeg"},             {"ico", "image/x-icon"},
            {"html", "text/html; charset=utf-8"}};
        auto known = types.find(extension);
        response.set_content(bytes, known != types.end() ? known->second : "application/octet-stream");
    }

    void publish_address() {
        const std::string address = page_address(m_access, "");
        std::wstring path = m_options.address_file;
        if (path.empty()) {
            wchar_t local[MAX_PATH] = L"";
            if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local))) {
                std::wstring program = module_file_path();
                program = program.substr(program.rfind(L'\\') + 1);
                if (program.size() > 4) program.resize(program.size() - 4);  // without ".exe"
                path = std::wstring(local) + L"\\Selvarine";
                CreateDirectoryW(path.c_str(), nullptr);
                path += L"\\" + program;
                CreateDirectoryW(path.c_str(), nullptr);
                path += L"\\browser-host.url";
            }
        }
        if (!path.empty()) {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                const std::string line = address + "\r\n";
                DWORD written = 0;
                WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
                CloseHandle(file);
                m_address_file = path;
            }
        }
        if (m_options.launch_browser)
            ShellExecuteW(nullptr, L"open", utf8_to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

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

HRESULT PageObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                           UINT*) {
    if (id != 1 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    // call(this, arguments...): in automation order the last element is `this`.
    json args = json::array();
    const UINT count = parameters ? parameters->cArgs : 0;
    for (UINT i = count > 0 ? count - 1 : 0; i > 0; --i) args.push_back(m_host->to_json(parameters->rgvarg[i - 1]));
    return m_host->call_page_object(m_ref, std::move(args), result);
}

}  // namespace

IBSDialog* create_browser_host(const DialogCreateParams* params, const BrowserHostOptions& options) {
    if (!params || params->size != 64) return nullptr;
    auto* host = new BrowserHost(*params, options);
    if (!host->start()) {
        delete host;
        return nullptr;
    }
    return host;
}

}  // namespace Selvarine::UI
