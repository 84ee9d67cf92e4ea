// The browser host's dialog object: its life, its message-only window that
// carries the bridge's messages to the UI thread, the page operations as calls
// of the page, and the automation values as the page's tagged JSON.
#include "ui/BrowserHostDialog.h"

#include "base/ScriptValueJson.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "ui/LiveDialogs.h"
#include "ui/PageObjectProxy.h"
#include "ui/ScriptBridge.h"

#include <objbase.h>

namespace Selvarine::UI {

using nlohmann::json;
namespace {

using Assistant::PageObjectRef;
using Assistant::ScriptValue;

// Work of a page request, run on the UI thread through the host-call message.
constexpr WPARAM host_page_request = 0x100;
constexpr wchar_t window_class[] = L"SelvarineBrowserHost";

}  // namespace

BrowserHost::BrowserHost(const DialogCreateParams& params, BrowserHostOptions options)
    : m_command_handler(params.command_handler),
      m_message_handler(params.message_handler),
      m_html_resource_id(params.html_resource_id),
      m_resource_module(params.resource_module ? params.resource_module : GetModuleHandleW(nullptr)),
      m_options(std::move(options)),
      m_queue(AsyncCallQueue::Hooks{[] { CoInitialize(nullptr); }, [] { CoUninitialize(); }, nullptr}) {}

BrowserHost::~BrowserHost() {
    m_stopping = true;
    m_events_changed.notify_all();
    if (HWND window = m_window.exchange(nullptr)) DestroyWindow(window);
    m_server.stop();
    if (m_server_thread.joinable()) m_server_thread.join();
    if (!m_address_file.empty()) DeleteFileW(m_address_file.c_str());
    remove_live_dialog(this);
    if (m_answer_arrived) CloseHandle(m_answer_arrived);
}

bool BrowserHost::start() {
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

HRESULT BrowserHost::call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) {
    json call{{"type", "call"}, {"name", wide_to_utf8(name ? name : L"")}, {"args", json::array()}};
    for (UINT i = count; i > 0; --i) call["args"].push_back(to_json(arguments[i - 1]));  // automation order
    return page_call(std::move(call), result);
}

HRESULT BrowserHost::set_variable(const wchar_t* name, const VARIANT* value) {
    return page_call({{"type", "set"}, {"name", wide_to_utf8(name ? name : L"")}, {"value", to_json(*value)}},
                     nullptr);
}

HRESULT BrowserHost::get_variable(const wchar_t* name, VARIANT* value) {
    return page_call({{"type", "get"}, {"name", wide_to_utf8(name ? name : L"")}}, value);
}

HRESULT BrowserHost::execute_script(const wchar_t* code) {
    return page_call({{"type", "exec"}, {"code", wide_to_utf8(code ? code : L"")}}, nullptr);
}

// A page function the host holds, called with these arguments (page order).
HRESULT BrowserHost::call_page_object(std::int64_t ref, json args, VARIANT* result) {
    return page_call({{"type", "callback"}, {"ref", ref}, {"args", std::move(args)}}, result);
}

json BrowserHost::to_json(const VARIANT& value) {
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
bool BrowserHost::from_json(const json& tagged, VARIANT* out) {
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

LRESULT CALLBACK BrowserHost::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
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

bool BrowserHost::create_window() {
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
bool BrowserHost::run_on_ui_thread(const std::function<void()>& work) {
    HWND window = m_window;
    if (!window || m_stopping) return false;
    std::function<void()> copy = work;
    DWORD_PTR answer = static_cast<DWORD_PTR>(E_FAIL);
    if (!SendMessageTimeoutW(window, host_call_message, host_page_request, reinterpret_cast<LPARAM>(&copy),
                             SMTO_NORMAL, INFINITE, &answer))
        return false;
    return static_cast<HRESULT>(answer) == S_OK;
}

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
