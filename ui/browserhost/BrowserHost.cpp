// The browser host's dialog object: its life, its message-only window that
// carries the bridge's messages to the UI thread, the page operations as calls
// of the page, and the automation values as the page's tagged JSON.
#include "ui/browserhost/BrowserHost.h"

#include "base/ScriptValueJson.h"
#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "base/win/ComObject.h"
#include "ui/bridge/ComBoundary.h"
#include "ui/bridge/LiveDialogs.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/browserhost/PageObject.h"

#include <objbase.h>

#include <new>

namespace Selvarine::UI {

using nlohmann::json;
namespace {

using Assistant::PageObjectRef;
using Assistant::ScriptValue;

constexpr wchar_t window_class[] = L"SelvarineBrowserHost";
// The UI thread's look whether the page has gone.
constexpr UINT_PTR page_watch_timer = 1;

}  // namespace

BrowserHost::BrowserHost(const DialogCreateParams& params, BrowserHostOptions options)
    : m_command_handler(params.command_handler),
      m_message_handler(params.message_handler),
      m_html_resource_id(params.html_resource_id),
      m_resource_module(params.resource_module ? params.resource_module : GetModuleHandleW(nullptr)),
      m_options(std::move(options)),
      m_queue(AsyncCallQueue::Hooks{&run_in_com_apartment, nullptr}) {}

BrowserHost::~BrowserHost() {
    // Only when close() never ran (a failed start on the UI thread).
    if (!m_closed) close();
    if (m_server_thread.joinable()) m_server_thread.join();
}

bool BrowserHost::start() {
    if (!m_answer_arrived) return false;
    if (!create_window()) return false;
    m_ui_thread = GetCurrentThreadId();
    m_gate.open(m_window, m_ui_thread);
    add_routes();
    if (!start_server()) return false;
    if (!publish_address()) return false;
    add_live_dialog(this);
    if (!SetTimer(m_window, page_watch_timer, page_watch_interval(), nullptr))
        LOG_FAILURE("SetTimer", last_error_result());  // the program then stays when its page goes
    return true;
}

bool BrowserHost::start_server() {
    const int port = m_server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    m_access.port = static_cast<std::uint16_t>(port);
    m_server_thread = std::thread([this] {
        const HRESULT listened = com_boundary([this] { return m_server.listen_after_bind() ? S_OK : E_FAIL; });
        if (FAILED(listened)) LOG_FAILURE("listening", listened);
        m_server_ended = true;
    });
    return true;
}

void BrowserHost::stop_server() noexcept {
    if (!m_server_thread.joinable()) return;
    // A stop before the server listens would be lost: its thread is about to
    // listen (it waits for nothing else), so this wait is short.
    while (!m_server_ended && !m_server.is_running()) Sleep(1);
    m_server.stop();
}

void BrowserHost::close() noexcept {
    if (m_closed) return;
    m_closed = true;
    const ComPtr<BrowserHost> hold(this);
    {
        std::lock_guard<std::mutex> lock(m_events_lock);
        // The page's last call: it says that the assistant has closed.
        if (m_page != 0) {
            const std::int64_t seq = ++m_last_seq;
            m_outbox.push_back({seq, json{{"type", "end"}, {"seq", seq}, {"wait", false}}});
        }
        m_stopping = true;
    }
    m_events_changed.notify_all();                           // the long polls answer now
    if (m_answer_arrived) SetEvent(m_answer_arrived.get());  // a wait for the page's answer ends
    m_gate.close();
    if (HWND window = m_window.exchange(nullptr))
        if (!DestroyWindow(window)) LOG_FAILURE("DestroyWindow", last_error_result());
    stop_server();
    if (!m_address_file.empty() && !DeleteFileW(m_address_file.c_str()))
        LOG_FAILURE("deleting the address file", last_error_result());
    remove_live_dialog(this);
}

HRESULT BrowserHost::call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) {
    if (count > 0 && !arguments) return E_INVALIDARG;
    json call{{"type", "call"}, {"name", wide_to_utf8(name ? name : L"")}, {"args", json::array()}};
    for (UINT i = count; i > 0; --i) call["args"].push_back(to_json(arguments[i - 1]));  // automation order
    return page_call(std::move(call), result);
}

HRESULT BrowserHost::set_variable(const wchar_t* name, const VARIANT* value) {
    if (!value) return E_POINTER;
    return page_call({{"type", "set"}, {"name", wide_to_utf8(name ? name : L"")}, {"value", to_json(*value)}}, nullptr);
}

HRESULT BrowserHost::get_variable(const wchar_t* name, VARIANT* value) {
    return page_call({{"type", "get"}, {"name", wide_to_utf8(name ? name : L"")}}, value);
}

HRESULT BrowserHost::execute_script(const wchar_t* code) {
    return page_call({{"type", "exec"}, {"code", wide_to_utf8(code ? code : L"")}}, nullptr);
}

HRESULT BrowserHost::call_page_object(std::int64_t ref, std::uint64_t page, DISPPARAMS* parameters,
                                      VARIANT* result) noexcept {
    return m_gate.call([&]() -> HRESULT {
        // call(this, arguments...): in automation order the last element is `this`.
        json args = json::array();
        const UINT count = parameters && parameters->rgvarg ? parameters->cArgs : 0;
        for (UINT i = count > 0 ? count - 1 : 0; i > 0; --i) args.push_back(to_json(parameters->rgvarg[i - 1]));
        return page_call({{"type", "callback"}, {"ref", ref}, {"args", std::move(args)}}, result, page);
    });
}

json BrowserHost::to_json(const VARIANT& value) {
    if (value.vt == VT_DISPATCH && value.pdispVal) {
        ComPtr<IDispatch> proxy;
        if (SUCCEEDED(value.pdispVal->QueryInterface(IID_PageObject, reinterpret_cast<void**>(proxy.GetAddressOf()))))
            if (static_cast<PageObject*>(proxy.Get())->page() == current_page_number())
                return {{"type", "object"}, {"ref", static_cast<PageObject*>(proxy.Get())->ref()}};
        return {{"type", "empty"}};  // an object of a page that has gone, or not the page's
    }
    return Assistant::script_value_to_json(Assistant::script_value_from_variant(value));
}

HRESULT BrowserHost::from_value(const ScriptValue& value, Variant& out, std::uint64_t page) {
    out.clear();
    if (value.is(Assistant::ScriptType::object)) {
        auto ref = std::dynamic_pointer_cast<PageObjectRef>(value.object());
        if (!ref) return S_OK;  // an object the page could not name: empty
        ComPtr<PageObject> proxy;
        try {
            proxy = make_com<PageObject>(this, ref->id(), page);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        out.get()->vt = VT_DISPATCH;
        out.get()->pdispVal = proxy.Detach();
        return S_OK;
    }
    Assistant::script_value_to_variant(value, out.get());
    return S_OK;
}

LRESULT CALLBACK BrowserHost::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    auto* host = reinterpret_cast<BrowserHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!host) return DefWindowProcW(window, message, wparam, lparam);
    // A handler may end the host and let go of it: it lives until the message is answered.
    const ComPtr<BrowserHost> hold(host);
    switch (message) {
    case host_call_message:
        return host->answer_host_call(wparam);
    case bring_forward_message:
        // A new launch: the page opens again, and its session replaces the one before.
        if (!host->m_closed && !host->publish_address()) LOG_FAILURE("opening the page again", E_FAIL);
        return 0;
    case WM_TIMER:
        if (wparam == page_watch_timer) {
            const HRESULT watched = com_boundary([&] {
                host->end_if_page_gone();
                return S_OK;
            });
            if (FAILED(watched)) LOG_FAILURE("watching the page", watched);
        } else {
            KillTimer(window, wparam);
        }
        return 0;
    case WM_CLOSE: {
        if (!DestroyWindow(window)) LOG_FAILURE("DestroyWindow", last_error_result());
        const HRESULT told = com_boundary([&] {
            if (host->m_message_handler) host->m_message_handler(host, WM_CLOSE, 0, 0);
            return S_OK;
        });
        if (FAILED(told)) LOG_FAILURE("the close message's handling", told);
        return 0;
    }
    case WM_DESTROY:
        // No later message of this window reaches the host, which may be freed before them.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        host->m_gate.close();
        host->m_window = nullptr;
        remove_live_dialog(host);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

bool BrowserHost::create_window() {
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof(klass);
    klass.lpfnWndProc = &window_procedure;
    klass.hInstance = GetModuleHandleW(nullptr);
    klass.lpszClassName = window_class;
    if (!RegisterClassExW(&klass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        LOG_FAILURE("RegisterClassEx", last_error_result());
        return false;
    }
    // A message-only window: the page is in the browser; this window only
    // carries the bridge's messages to the UI thread.
    m_window =
        CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_window) LOG_FAILURE("CreateWindowEx", last_error_result());
    return m_window != nullptr;
}

IBSDialog* create_browser_host(const DialogCreateParams* params, const BrowserHostOptions& options) {
    if (!params || params->size != 64) return nullptr;
    ComPtr<BrowserHost> host;
    try {
        host = make_com<BrowserHost>(*params, options);
        if (host->start()) return host.Detach();  // the creator's reference
    } catch (...) {
        LOG_FAILURE("making the host", E_OUTOFMEMORY);
    }
    if (host) host->close();
    return nullptr;
}

}  // namespace Selvarine::UI
