// The page's requests to the browser host: who may make them, and the bridge's
// routes (callc, the asynchronous calls, the window chrome).
#include "ui/BrowserHostDialog.h"

#include "base/ScriptValue.h"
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

bool BrowserHost::read_command(const json& body, CommandVariants& variants) {
    if (!body.contains("command") || !body.contains("args") || !body["args"].is_array() || body["args"].size() != 4)
        return false;
    if (!from_json(body["command"], &variants.values[0])) return false;
    for (int i = 0; i < 4; ++i)
        if (!from_json(body["args"][i], &variants.values[i + 1])) return false;
    return true;
}

json BrowserHost::run_callc(const json& body, bool& ok) {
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

json BrowserHost::run_async(const json& body, bool& ok) {
    CommandVariants v;
    VARIANT callback;
    if (!(ok = read_command(body, v) && body.contains("callback") && from_json(body["callback"], &callback))) return {};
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

json BrowserHost::run_chrome(const json& body, bool& ok) {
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

}  // namespace Selvarine::UI
