// Host-to-page calls: the outbox the page's long poll ("events") reads, the
// page's answers, and the host's wait for them.
#include "ui/BrowserHostDialog.h"

#include "base/win/Result.h"
#include "ui/ScriptBridge.h"

namespace Selvarine::UI {

using nlohmann::json;
namespace {

// How long the host waits for the page to answer one of its calls.
constexpr DWORD page_answer_timeout_ms = 30000;
// A page that has not asked for events for this long is taken as gone.
constexpr DWORD page_alive_ms = 30000;

}  // namespace

HRESULT BrowserHost::page_call(json call, VARIANT* result) {
    if (result) VariantInit(result);
    if (m_stopping) return dialog_ended;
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
    RETURN_IF_FAILED(wait_for_answer(seq, answer));
    const auto failed = answer.find("failed");
    if (failed != answer.end() && (!failed->is_boolean() || failed->get<bool>())) return DISP_E_EXCEPTION;
    const auto value = answer.find("result");
    if (result && value != answer.end()) {
        Variant converted;
        RETURN_IF_FAILED(from_json(*value, converted));
        converted.detach(result);
    }
    return S_OK;
}

bool BrowserHost::page_alive() {
    std::lock_guard<std::mutex> hold(m_events_lock);
    return m_polls_waiting > 0 || (m_last_poll_tick != 0 && GetTickCount() - m_last_poll_tick < page_alive_ms);
}

HRESULT BrowserHost::wait_for_answer(std::int64_t seq, json& answer) {
    const DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_events_lock);
            if (m_stopping) return dialog_ended;
            auto found = m_answers.find(seq);
            if (found != m_answers.end()) {
                answer = std::move(found->second);
                m_answers.erase(found);
                return S_OK;
            }
        }
        const DWORD waited = GetTickCount() - start;
        if (waited >= page_answer_timeout_ms) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        HANDLE events[] = {m_answer_arrived.get(), m_gate.waiting_event()};
        const DWORD woke = MsgWaitForMultipleObjects(2, events, FALSE, page_answer_timeout_ms - waited, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0 + 1) {
            m_gate.run_waiting();  // a request of the page (or a worker's call) meanwhile
        } else if (woke == WAIT_OBJECT_0 + 2) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (woke == WAIT_FAILED) {
            return last_error_result();
        }
    }
}

// Calls not yet seen by the page, for the answer of one of its requests.
json BrowserHost::calls_after(std::int64_t seen) {
    std::lock_guard<std::mutex> hold(m_events_lock);
    json calls = json::array();
    for (const Outgoing& out : m_outbox)
        if (out.seq > seen) calls.push_back(out.call);
    return calls;
}

void BrowserHost::forget_calls_up_to(std::int64_t seen) {
    std::lock_guard<std::mutex> hold(m_events_lock);
    while (!m_outbox.empty() && m_outbox.front().seq <= seen) m_outbox.pop_front();
}

void BrowserHost::serve_events(const httplib::Request& request, httplib::Response& response) {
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

void BrowserHost::receive_answer(const httplib::Request& request, httplib::Response& response) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("seq") || !body["seq"].is_number_integer()) {
        response.status = 400;
        return;
    }
    {
        // Only answers to calls the host made: the page cannot grow the table at will.
        std::lock_guard<std::mutex> hold(m_events_lock);
        const std::int64_t seq = body["seq"].get<std::int64_t>();
        if (seq <= 0 || seq > m_last_seq) {
            response.status = 400;
            return;
        }
        m_answers[seq] = std::move(body);
    }
    SetEvent(m_answer_arrived.get());
    response.set_content("{}", "application/json");
}

}  // namespace Selvarine::UI
