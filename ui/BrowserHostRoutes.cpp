// The page's requests to the browser host: who may make them, and the bridge's
// routes (callc, the asynchronous calls, the window chrome).
#include "ui/BrowserHostDialog.h"

#include "base/ScriptValue.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "ui/BrowserExternalScript.h"
#include "ui/DialogRules.h"
#include "ui/ScriptBridge.h"

#include <oleauto.h>

namespace Selvarine::UI {

using nlohmann::json;

std::string BrowserHost::header(const httplib::Request& request, const char* name) {
    return request.has_header(name) ? request.get_header_value(name) : std::string();
}

void BrowserHost::refuse(httplib::Response& response) {
    response.status = 403;
    // The refused body is never read: the connection cannot carry another request.
    response.set_header("Connection", "close");
    response.set_content("Forbidden", "text/plain");
}

void BrowserHost::add_routes() {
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
        receive_answer(request, response);
    });
    // Assets: "<folder>/<file>" is the resource named FILE of type FOLDER (capitals).
    m_server.Get(prefix + R"(([A-Za-z0-9_\-]+)/([A-Za-z0-9_.\-]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     serve_asset(request.matches[1], request.matches[2], response);
                 });
}

void BrowserHost::page_request(const httplib::Request& request, httplib::Response& response, RequestWork work) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        response.status = 400;
        return;
    }
    std::int64_t seen = 0;
    if (body.contains("seen") && body["seen"].is_number_integer()) seen = body["seen"].get<std::int64_t>();
    forget_calls_up_to(seen);
    json answer;
    HRESULT done = E_FAIL;
    const HRESULT ran = m_gate.call([&]() -> HRESULT {
        struct InRequest {
            int& depth;
            explicit InRequest(int& count) : depth(++count) {}
            ~InRequest() { --depth; }
        } in_request(m_in_page_request);
        done = (this->*work)(body, answer);
        return S_OK;
    });
    if (FAILED(ran) || FAILED(done)) {
        // Ended host: unavailable; the page's mistake: a bad request; ours: a server error.
        response.status = FAILED(ran) ? (ran == dialog_ended ? 503 : 500) : (done == E_INVALIDARG ? 400 : 500);
        return;
    }
    answer["calls"] = calls_after(seen);
    response.set_header("Cache-Control", "no-store");
    response.set_content(answer.dump(), "application/json");
}

HRESULT BrowserHost::read_command(const json& body, CommandVariants& variants) {
    const auto command = body.find("command");
    const auto args = body.find("args");
    if (command == body.end() || args == body.end() || !args->is_array() || args->size() != 4) return E_INVALIDARG;
    RETURN_IF_FAILED(from_json(*command, variants[0]));
    for (std::size_t i = 0; i < 4; ++i) RETURN_IF_FAILED(from_json((*args)[i], variants[i + 1]));
    return S_OK;
}

HRESULT BrowserHost::run_callc(const json& body, json& answer) {
    CommandVariants v;
    RETURN_IF_FAILED(read_command(body, v));
    Variant result;
    if (m_command_handler)
        m_command_handler(result.get(), this, v[0].get(), v[1].get(), v[2].get(), v[3].get(), v[4].get());
    answer = json{{"result", to_json(*result)}};
    return S_OK;
}

HRESULT BrowserHost::run_async(const json& body, json& answer) {
    CommandVariants v;
    RETURN_IF_FAILED(read_command(body, v));
    const auto callback_member = body.find("callback");
    if (callback_member == body.end()) return E_INVALIDARG;
    Variant callback;
    RETURN_IF_FAILED(from_json(*callback_member, callback));
    const auto queued_member = body.find("queued");
    if (queued_member != body.end() && !queued_member->is_boolean()) return E_INVALIDARG;
    const bool queued = queued_member == body.end() || queued_member->get<bool>();
    std::unique_ptr<ExternalAsyncThread> item;
    RETURN_IF_FAILED(ExternalAsyncThread::create(queued, this, callback.get(), v[0].get(), v[1].get(), v[2].get(),
                                                 v[3].get(), v[4].get(), &item));
    RETURN_IF_FAILED(queued ? run_in_queue(m_queue, std::move(item)) : run_on_own_thread(std::move(item)));
    answer = json::object();
    return S_OK;
}

HRESULT BrowserHost::run_chrome(const json& body, json& answer) {
    const auto id_member = body.find("id");
    if (id_member == body.end() || !id_member->is_string()) return E_INVALIDARG;
    const std::string id = id_member->get<std::string>();
    // A browser tab cannot be moved, sized or minimised by its page: quit is
    // the one window action that applies.
    if (chrome_action_for(Assistant::utf8_to_utf16(id)) == ChromeAction::quit) PostQuitMessage(0);
    if (m_command_handler) {
        CommandVariants v;
        v[0].get()->vt = VT_BSTR;
        v[0].get()->bstrVal = SysAllocString(L"ui_notify");
        v[1].get()->vt = VT_BSTR;
        v[1].get()->bstrVal = SysAllocString(utf8_to_wide(id).c_str());
        if (!v[0]->bstrVal || !v[1]->bstrVal) return E_OUTOFMEMORY;
        Variant result;
        m_command_handler(result.get(), this, v[0].get(), v[1].get(), v[2].get(), v[3].get(), v[4].get());
    }
    answer = json::object();
    return S_OK;
}

}  // namespace Selvarine::UI
