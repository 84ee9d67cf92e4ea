// The page's requests to the browser host: who may make them, and the bridge's
// routes (callc, the asynchronous calls, the window chrome).
#include "ui/browserhost/BrowserHost.h"

#include "base/ScriptValue.h"
#include "base/Text.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "ui/bridge/ComBoundary.h"
#include "ui/bridge/DialogRules.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/browserhost/BrowserHostExternalScript.h"
#include "ui/browserhost/BrowserHostMessages.h"

#include <oleauto.h>

#include <functional>
#include <memory>

namespace Selvarine::UI {

using nlohmann::json;

std::string BrowserHost::header(const httplib::Request& request, const char* name) {
    return request.has_header(name) ? request.get_header_value(name) : std::string();
}

namespace {

// The policy of every answer that is not the page: nothing runs, nothing frames it.
constexpr char plain_policy[] = "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// "application/json", with parameters or not, in any case.
bool is_json_type(std::string type) {
    const std::size_t parameters = type.find(';');
    if (parameters != std::string::npos) type.erase(parameters);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    return ascii_equal_ignoring_case(type, "application/json");
}

}  // namespace

void BrowserHost::add_policy_headers(httplib::Response& response, const std::string& nonce,
                                     const std::string& handler_hashes) {
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    if (nonce.empty()) {
        response.set_header("Content-Security-Policy", plain_policy);
        return;
    }
    // The page: its own origin only; its inline script by this answer's
    // nonce, its inline handlers by their hashes; no evaluation of text. Its
    // requests may also go to HTTPS origins: the page posts the certificate
    // requests to the bank's certificate service itself, at an address that
    // comes with the configuration, after the page has loaded.
    std::string script = "script-src 'self' 'nonce-" + nonce + "' 'report-sample'";
    if (!handler_hashes.empty()) script += " 'unsafe-hashes'" + handler_hashes;
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; " + script +
                            "; style-src 'self' 'unsafe-inline'; connect-src 'self' https:; object-src 'none'; "
                            "base-uri 'none'; "
                            "form-action 'self'; frame-ancestors 'none'");
}

void BrowserHost::refuse(httplib::Response& response) {
    response.status = 403;
    // The refused body is never read: the connection cannot carry another request.
    response.set_header("Connection", "close");
    response.set_content("Forbidden", "text/plain");
}

void BrowserHost::answer_launch(const std::string& token, httplib::Response& response) {
    const std::optional<std::string> session = m_session.redeem(token, BrowserHostSession::Clock::now());
    if (!session) {
        refuse(response);
        return;
    }
    // The session's cookie, then the page's address without any token: what
    // stays in the browser's history and address bar opens nothing by itself.
    response.status = 303;
    response.set_header("Location", "/");
    response.set_header("Set-Cookie", BrowserHostSession::cookie_name(m_access.port) + "=" + *session +
                                          "; HttpOnly; SameSite=Strict; Path=/");
    response.set_header("Cache-Control", "no-store");
    BridgeServer::admit_current_connection();
}

void BrowserHost::add_routes() {
    m_server.set_request_limit(m_access.max_body_bytes);
    // Idle connections close soon, so that the host stops promptly at quit.
    m_server.set_keep_alive_timeout(1);
    // A busy page keeps its connection instead of opening a new one every few calls.
    m_server.set_keep_alive_max_count(1000);
    // An answer goes out as it is written: its header and body are two small
    // writes, which must not wait for the page's acknowledgement of the first.
    m_server.set_tcp_nodelay(true);
    m_server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& response) {
        if (!response.has_header("Content-Security-Policy")) add_policy_headers(response, {}, {});
    });
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        IncomingRequest incoming;
        incoming.path = request.path;
        incoming.host_header = header(request, "Host");
        if (request.has_header("Origin")) incoming.origin_header = header(request, "Origin");
        if (request.has_header("Sec-Fetch-Site")) incoming.fetch_site_header = header(request, "Sec-Fetch-Site");
        if (request.has_header("Cookie")) incoming.cookie_header = header(request, "Cookie");
        // A body is read whole into memory: only one of a stated length within
        // the limit, never a chunked one (which has no length); only JSON, so
        // that a form of another site cannot post to the bridge.
        if (request.has_header("Transfer-Encoding")) {
            refuse(response);
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string length = header(request, "Content-Length");
        if (request.method == "POST") {
            if (length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos ||
                !is_json_type(header(request, "Content-Type"))) {
                refuse(response);
                return httplib::Server::HandlerResponse::Handled;
            }
            incoming.body_bytes = static_cast<std::size_t>(std::stoull(length));
        } else if (!length.empty() && length != "0") {
            refuse(response);
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string launch_token;
        const Admission admission = admit_request(incoming, m_access, m_session, &launch_token, nullptr);
        if (admission == Admission::launch && request.method == "GET") {
            answer_launch(launch_token, response);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (admission != Admission::page || (request.method != "GET" && request.method != "POST")) {
            refuse(response);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The page's connection: no longer one of the strangers the server limits.
        BridgeServer::admit_current_connection();
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const std::string prefix = "/";
    m_server.Get(prefix, [this](const httplib::Request&, httplib::Response& response) { serve_page(response); });
    m_server.Get(prefix + "index.html",
                 [this](const httplib::Request&, httplib::Response& response) { serve_page(response); });
    // Each load of the script is a new page, which takes over from the one before.
    m_server.Get(prefix + "__bridge/external.js", [this](const httplib::Request& request, httplib::Response& response) {
        PageContact contact(*this);
        // Only a page's script element starts a page (a browser that says what
        // it fetches for must say "script"); the script read otherwise serves no page.
        const std::string destination = header(request, "Sec-Fetch-Dest");
        const std::string script =
            destination.empty() || destination == "script" ? start_page() : std::string(browser_host_external_script);
        if (script.empty()) {
            response.status = 500;
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(script, "application/javascript; charset=utf-8");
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
    m_server.Post(prefix + "__bridge/box", [this](const httplib::Request& request, httplib::Response& response) {
        receive_box_answer(request, response);
    });
    m_server.Get(prefix + "__bridge/hold",
                 [this](const httplib::Request& request, httplib::Response& response) { hold_box(request, response); });
    m_server.Post(prefix + "__bridge/answer", [this](const httplib::Request& request, httplib::Response& response) {
        receive_answer(request, response);
    });
    // Assets: "<folder>/<file>" is the resource named FILE of type FOLDER (capitals).
    m_server.Get(prefix + R"(([A-Za-z0-9_\-]+)/([A-Za-z0-9_.\-]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     serve_asset(request.matches[1], request.matches[2], response);
                 });
}

namespace {

// A request's work for the UI thread; the server's thread waits on its
// exchange, not on the gate, so that a box inside it can answer the request early.
class RequestCall final : public HostCallGate::PostedCall {
public:
    using Run = std::function<void(bool run)>;
    explicit RequestCall(Run run) : m_run(std::move(run)) {}
    void run() noexcept override { m_run(true); }
    void abandon() noexcept override { m_run(false); }

private:
    Run m_run;
};

}  // namespace

void BrowserHost::page_request(const httplib::Request& request, httplib::Response& response, RequestWork work) {
    PageContact contact(*this);
    std::optional<PageRequest> read = read_page_request(request.body);
    if (!read) {
        response.status = 400;
        return;
    }
    const std::uint64_t page = read->page;
    if (!current_page(page)) {
        response.status = 409;  // a page that a newer one has replaced
        return;
    }
    const std::int64_t seen = read->seen;
    forget_calls_up_to(seen);
    auto exchange = std::make_shared<RequestExchange>();
    exchange->page = page;
    auto body = std::make_shared<json>(std::move(read->body));
    const auto finish = [this, exchange](int status, json answer) {
        {
            std::lock_guard<std::mutex> hold(m_events_lock);
            exchange->done = true;
            exchange->status = status;
            exchange->answer = std::move(answer);
        }
        m_events_changed.notify_all();
    };
    std::unique_ptr<HostCallGate::PostedCall> call;
    try {
        call = std::make_unique<RequestCall>([this, exchange, body, page, work, finish](bool run) {
            if (!run) {
                finish(503, {});  // the host has ended
                return;
            }
            json answer;
            HRESULT done = E_FAIL;
            const HRESULT ran = com_boundary([&] {
                struct InRequest {
                    BrowserHost& host;
                    InRequest(BrowserHost& owner, const Exchange& current) : host(owner) {
                        ++host.m_in_page_request;
                        host.m_exchanges.push_back(current);
                    }
                    ~InRequest() {
                        host.m_exchanges.pop_back();
                        --host.m_in_page_request;
                    }
                } in_request(*this, exchange);
                done = (this->*work)(*body, page, answer);
                return S_OK;
            });
            // The page's mistake: a bad request; ours: a server error.
            if (FAILED(ran) || FAILED(done))
                finish(FAILED(ran) ? 500 : (done == E_INVALIDARG ? 400 : 500), {});
            else
                finish(200, std::move(answer));
        });
    } catch (...) {
        response.status = 500;
        return;
    }
    if (FAILED(m_gate.post(std::move(call)))) {
        response.status = 503;  // an ended host
        return;
    }
    answer_exchange(exchange, seen, response);
}

void BrowserHost::answer_exchange(const Exchange& exchange, std::int64_t seen, httplib::Response& response) {
    json answer;
    int status = 200;
    {
        std::unique_lock<std::mutex> hold(m_events_lock);
        // No limit: the request's command may take long, as in the browser control.
        while (!exchange->done && !m_stopping && (exchange->box.is_null() || exchange->box_sent))
            m_events_changed.wait_for(hold, std::chrono::seconds(1));
        if (exchange->done) {
            status = exchange->status;
            answer = std::move(exchange->answer);
        } else if (m_stopping) {
            status = 503;
        } else {
            exchange->box_sent = true;
            m_shown_boxes[exchange->box_id] = exchange;
            answer = json{{"box", exchange->box}};
        }
    }
    if (status != 200) {
        response.status = status;
        return;
    }
    answer["calls"] = calls_after(seen);
    response.set_header("Cache-Control", "no-store");
    response.set_content(answer.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

HRESULT BrowserHost::command_variants(const PageCommand& command, std::uint64_t page, CommandVariants& variants) {
    RETURN_IF_FAILED(from_value(command.command, variants[0], page));
    for (std::size_t i = 0; i < 4; ++i) RETURN_IF_FAILED(from_value(command.args[i], variants[i + 1], page));
    return S_OK;
}

HRESULT BrowserHost::run_callc(const json& body, std::uint64_t page, json& answer) {
    const std::optional<PageCommand> command = read_page_command(body);
    if (!command) return E_INVALIDARG;
    CommandVariants v;
    RETURN_IF_FAILED(command_variants(*command, page, v));
    Variant result;
    if (m_command_handler)
        m_command_handler(result.get(), this, v[0].get(), v[1].get(), v[2].get(), v[3].get(), v[4].get());
    answer = json{{"result", to_json(*result)}};
    return S_OK;
}

HRESULT BrowserHost::run_async(const json& body, std::uint64_t page, json& answer) {
    const std::optional<PageAsyncCall> call = read_page_async_call(body);
    if (!call) return E_INVALIDARG;
    CommandVariants v;
    RETURN_IF_FAILED(command_variants(call->call, page, v));
    Variant callback;
    RETURN_IF_FAILED(from_value(call->callback, callback, page));
    const bool queued = call->queued;
    std::unique_ptr<ExternalAsyncThread> item;
    RETURN_IF_FAILED(ExternalAsyncThread::create(queued, this, callback.get(), v[0].get(), v[1].get(), v[2].get(),
                                                 v[3].get(), v[4].get(), &item));
    RETURN_IF_FAILED(queued ? run_in_queue(m_queue, std::move(item)) : run_on_own_thread(std::move(item)));
    answer = json::object();
    return S_OK;
}

HRESULT BrowserHost::run_chrome(const json& body, std::uint64_t, json& answer) {
    const std::optional<std::string> read_id = read_chrome_id(body);
    if (!read_id) return E_INVALIDARG;
    const std::string& id = *read_id;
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
