// The host's boxes in the page. Inside a request of the page (its script
// waits in a synchronous call) the box is that request's early answer, and
// the page's own modal dialog asks it; from another thread, or outside a
// request, it goes through the outbox to the page's in-page dialog. Neither
// has a time limit; a page that goes away answers the box's last button
// (No, Cancel), never its first.
#include "ui/browserhost/BrowserHost.h"

#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/browserhost/BrowserHostMessages.h"

#include <algorithm>

namespace Selvarine::UI {

using nlohmann::json;
namespace {

// A page out of touch for this long has gone (as for the page's calls).
constexpr DWORD page_gone_ms = 10000;
// How often a wait looks whether the page has gone.
constexpr DWORD box_watch_ms = 250;

// A number of the query, or 0 when it is missing or not a plain number.
std::int64_t query_number(const httplib::Request& request, const char* name) {
    if (!request.has_param(name)) return 0;
    const std::string text = request.get_param_value(name);
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoll(text);
}

}  // namespace

json BrowserHost::box_record(const PageBox& box) const {
    json buttons = json::array();
    for (const PageBoxButton& button : box.buttons)
        buttons.push_back({{"id", button.id}, {"label", wide_to_utf8(button.label)}});
    return {{"title", wide_to_utf8(box.title)}, {"heading", wide_to_utf8(box.heading)},
            {"text", wide_to_utf8(box.text)},   {"kind", box.kind},
            {"question", box.question},         {"buttons", std::move(buttons)},
            {"cancel", box.buttons.back().id}};
}

int BrowserHost::chosen_button(const PageBox& box, std::optional<int> answer) {
    if (answer)
        for (const PageBoxButton& button : box.buttons)
            if (button.id == *answer) return button.id;
    return box.buttons.back().id;
}

HRESULT BrowserHost::show_in_page(const PageBox& box, int* button) {
    if (!button) return E_POINTER;
    *button = 0;
    if (box.buttons.empty()) return E_INVALIDARG;
    if (m_stopping) return S_FALSE;  // no page any more: the desktop's box
    if (GetCurrentThreadId() == m_ui_thread && !m_exchanges.empty())
        return box_in_request(m_exchanges.back(), box, button);
    return box_through_outbox(box, button);
}

HRESULT BrowserHost::box_in_request(Exchange exchange, const PageBox& box, int* button) {
    std::int64_t id = 0;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        if (exchange->page != m_page) {
            *button = chosen_button(box, std::nullopt);  // the page that asked has gone
            return S_OK;
        }
        id = ++m_last_box;
        exchange->box = box_record(box);
        exchange->box["id"] = id;
        exchange->box_id = id;
        exchange->box_sent = false;
        exchange->box_answer.reset();
        exchange->page_gone = false;
    }
    m_events_changed.notify_all();  // the request's thread answers with it
    const HRESULT waited = wait_for_page([&] {
        return exchange->box_answer || exchange->page_gone || exchange->page != m_page || page_silent_for(page_gone_ms);
    });
    std::optional<int> answer;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        if (SUCCEEDED(waited) && !exchange->page_gone && exchange->page == m_page) answer = exchange->box_answer;
        m_shown_boxes.erase(id);
        exchange->box = nullptr;
        exchange->box_sent = false;
    }
    *button = chosen_button(box, answer);
    if (!answer) Assistant::debug_printf("browser host: the page went away during a box; it answers %d", *button);
    return S_OK;
}

HRESULT BrowserHost::box_through_outbox(const PageBox& box, int* button) {
    std::int64_t seq = 0;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        // Only a page in touch sees it (it may not have asked for calls yet:
        // it takes them once it does); else the desktop's box.
        if (m_stopping || m_page == 0 || page_silent_for(page_gone_ms)) return S_FALSE;
        seq = ++m_last_seq;
        m_outbox.push_back({seq, json{{"type", "box"}, {"box", box_record(box)}, {"seq", seq}, {"wait", true}}});
        m_awaited.insert(seq);
    }
    m_events_changed.notify_all();
    const HRESULT waited = wait_for_page(
        [&] { return m_answers.count(seq) > 0 || seq <= m_page_start_seq || page_silent_for(page_gone_ms); });
    std::optional<int> answer;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        const auto found = m_answers.find(seq);
        if (SUCCEEDED(waited) && found != m_answers.end()) {
            const PageCallOutcome outcome = read_page_call_outcome(found->second);
            if (!outcome.failed && outcome.result && outcome.result->is(Assistant::ScriptType::i4))
                answer = outcome.result->i4();
            m_answers.erase(found);
        }
        m_awaited.erase(seq);
    }
    *button = chosen_button(box, answer);
    if (!answer) Assistant::debug_printf("browser host: the page went away during a box; it answers %d", *button);
    return S_OK;
}

HRESULT BrowserHost::wait_for_page(const std::function<bool()>& ready) {
    if (GetCurrentThreadId() != m_ui_thread) {
        std::unique_lock<std::mutex> hold(m_events_lock);
        while (!m_stopping && !ready()) m_events_changed.wait_for(hold, std::chrono::milliseconds(box_watch_ms));
        return m_stopping ? dialog_ended : S_OK;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_events_lock);
            if (m_stopping) return dialog_ended;
            if (ready()) return S_OK;
        }
        // The UI thread stays at the page's service: its calls (and the
        // workers') run meanwhile.
        HANDLE events[] = {m_answer_arrived.get(), m_gate.waiting_event()};
        const DWORD woke = MsgWaitForMultipleObjects(2, events, FALSE, box_watch_ms, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0 + 1) {
            m_gate.run_waiting();
            m_gate.clear_waiting_signal();
        } else if (woke == WAIT_OBJECT_0 + 2) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (woke == WAIT_FAILED) {
            return last_error_result();
        }
    }
}

void BrowserHost::receive_box_answer(const httplib::Request& request, httplib::Response& response) {
    PageContact contact(*this);
    const std::optional<PageRequest> read = read_page_request(request.body);
    const std::optional<PageBoxAnswer> answer = read ? read_box_answer(read->body) : std::nullopt;
    if (!answer) {
        response.status = 400;
        return;
    }
    Exchange exchange;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        if (read->page == 0 || read->page != m_page) {
            response.status = 409;
            return;
        }
        // Only a box the page was sent and has not answered.
        const auto found = m_shown_boxes.find(answer->box);
        if (found == m_shown_boxes.end()) {
            response.status = 400;
            return;
        }
        exchange = found->second;
        m_shown_boxes.erase(found);
        exchange->box_answer = answer->button;
    }
    SetEvent(m_answer_arrived.get());
    m_events_changed.notify_all();
    forget_calls_up_to(read->seen);
    answer_exchange(exchange, read->seen, response);
}

void BrowserHost::hold_box(const httplib::Request& request, httplib::Response& response) {
    PageContact contact(*this);
    const auto page = static_cast<std::uint64_t>(query_number(request, "page"));
    const std::int64_t box = query_number(request, "box");
    bool gone = false;
    {
        std::unique_lock<std::mutex> hold(m_events_lock);
        const auto found = m_shown_boxes.find(box);
        if (page != 0 && page == m_page && found != m_shown_boxes.end()) {
            const Exchange exchange = found->second;
            while (!m_stopping && page == m_page && !exchange->box_answer && !exchange->page_gone &&
                   !exchange->box.is_null()) {
                m_events_changed.wait_for(hold, std::chrono::milliseconds(box_watch_ms));
                if (!exchange->box_answer && BridgeServer::current_connection_closed()) {
                    exchange->page_gone = true;
                    gone = true;
                }
            }
        }
    }
    if (gone) {
        SetEvent(m_answer_arrived.get());
        m_events_changed.notify_all();
        return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content("{}", "application/json");
}

}  // namespace Selvarine::UI
