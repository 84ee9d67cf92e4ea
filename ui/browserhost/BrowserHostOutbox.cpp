// Host-to-page calls: the outbox the page's long poll ("events") reads, the
// page's answers, and the host's wait for them; which page is the current one,
// and the program's end when it has gone.
#include "ui/browserhost/BrowserHost.h"

#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "ui/bridge/ComBoundary.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/browserhost/BrowserHostExternalScript.h"
#include "ui/browserhost/BrowserHostMessages.h"

#include <algorithm>

namespace Selvarine::UI {

using nlohmann::json;
namespace {

// How long the host waits for the page to answer one of its calls.
constexpr DWORD page_answer_timeout_ms = 30000;
// How long an event request waits for a call before it answers with none: the
// page asks again at once, so the host sees a closed tab within this time.
constexpr auto event_wait = std::chrono::seconds(5);
// A page out of touch for this long (no request of it answered or waiting)
// has gone: the program ends. Covers a reload and a busy browser.
constexpr DWORD page_gone_ms = 10000;
// Before the first page: the browser's start.
constexpr DWORD first_page_ms = 60000;
// How often the UI thread looks whether the page has gone.
constexpr UINT page_watch_ms = 500;

// Where the served script takes its starting point.
constexpr char start_marker[] = R"(/*start*/{"page":0,"seen":0})";

// A call needs the page's answer when its caller asks for a value.
bool needs_answer(const json& call, const VARIANT* result) { return result != nullptr || call["type"] == "get"; }

}  // namespace

BrowserHost::PageContact::PageContact(BrowserHost& host) : m_host(host) {
    std::lock_guard<std::mutex> hold(m_host.m_events_lock);
    ++m_host.m_page_contacts;
}

BrowserHost::PageContact::~PageContact() {
    std::lock_guard<std::mutex> hold(m_host.m_events_lock);
    --m_host.m_page_contacts;
    m_host.m_last_contact_tick = GetTickCount();
}

bool BrowserHost::page_silent_for(DWORD milliseconds) const {
    if (m_page_contacts > 0) return false;
    // While strangers crowd the server the page's requests may wait: its
    // silence then says nothing.
    if (m_server.saturated_within(std::chrono::milliseconds(milliseconds))) return false;
    const DWORD since = m_last_contact_tick != 0 ? m_last_contact_tick : m_started_tick;
    return GetTickCount() - since >= milliseconds;
}

std::string BrowserHost::start_page() {
    std::string script = browser_host_external_script;
    const std::size_t marker = script.find(start_marker);
    if (marker == std::string::npos) return {};
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        // The newest page wins: what the host sent or waits for belongs to the page before it.
        ++m_page;
        m_awaiting_page = false;
        m_page_start_seq = m_last_seq;
        m_last_poll_tick = 0;  // the new page takes calls once it asks for them
        m_outbox.clear();
        m_answers.clear();
        script.replace(marker, sizeof(start_marker) - 1, json{{"page", m_page}, {"seen", m_page_start_seq}}.dump());
    }
    m_events_changed.notify_all();     // the page before it stops asking
    SetEvent(m_answer_arrived.get());  // the host's waits for it end
    return script;
}

bool BrowserHost::current_page(std::uint64_t page) {
    std::lock_guard<std::mutex> hold(m_events_lock);
    return page != 0 && page == m_page;
}

std::uint64_t BrowserHost::current_page_number() {
    std::lock_guard<std::mutex> hold(m_events_lock);
    return m_page;
}

HRESULT BrowserHost::page_call(json call, VARIANT* result, std::uint64_t page) {
    if (result) VariantInit(result);
    if (m_stopping) return dialog_ended;
    // While the page waits in a synchronous request it cannot take calls, and
    // the host does not wait for it: a call without an answer rides on that
    // request's answer; one whose answer is needed fails (it would come too late).
    const bool wait = m_in_page_request == 0 && page_alive();
    if (!wait && needs_answer(call, result)) return page_cannot_answer;
    call["wait"] = wait;
    std::int64_t seq;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        if (m_page == 0 || (page != 0 && page != m_page)) return page_replaced;
        page = m_page;
        seq = ++m_last_seq;
        call["seq"] = seq;
        m_outbox.push_back({seq, call});
        if (wait) m_awaited.insert(seq);
    }
    m_events_changed.notify_all();
    if (!wait) return S_OK;
    json answer;
    const HRESULT answered = wait_for_answer(seq, answer);
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        m_awaited.erase(seq);
        m_answers.erase(seq);
    }
    RETURN_IF_FAILED(answered);
    const PageCallOutcome outcome = read_page_call_outcome(answer);
    if (outcome.failed) return DISP_E_EXCEPTION;
    if (result && outcome.has_result) {
        if (!outcome.result) return E_INVALIDARG;
        Variant converted;
        RETURN_IF_FAILED(from_value(*outcome.result, converted, page));
        converted.detach(result);
    }
    return S_OK;
}

bool BrowserHost::page_alive() {
    // The page takes calls once it asks for them: an event request waits, or one ended a moment ago.
    std::lock_guard<std::mutex> hold(m_events_lock);
    return m_page != 0 &&
           (m_polls_waiting > 0 || (m_last_poll_tick != 0 && GetTickCount() - m_last_poll_tick < page_gone_ms));
}

HRESULT BrowserHost::wait_for_answer(std::int64_t seq, json& answer) {
    const DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_events_lock);
            if (m_stopping) return dialog_ended;
            if (seq <= m_page_start_seq) return page_replaced;  // the page it was made for has gone
            auto found = m_answers.find(seq);
            if (found != m_answers.end()) {
                answer = std::move(found->second);
                m_answers.erase(found);
                return S_OK;
            }
            if (page_silent_for(page_gone_ms)) return page_replaced;  // a closed tab
        }
        const DWORD waited = GetTickCount() - start;
        if (waited >= page_answer_timeout_ms) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        HANDLE events[] = {m_answer_arrived.get(), m_gate.waiting_event()};
        const DWORD slice = std::min<DWORD>(page_answer_timeout_ms - waited, page_watch_ms);
        const DWORD woke = MsgWaitForMultipleObjects(2, events, FALSE, slice, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0 + 1) {
            m_gate.run_waiting();  // a request of the page (or a worker's call) meanwhile
            m_gate.clear_waiting_signal();
        } else if (woke == WAIT_OBJECT_0 + 2) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (woke == WAIT_FAILED) {
            return last_error_result();
        }
    }
}

void BrowserHost::release_page_object(std::int64_t ref, std::uint64_t page) noexcept {
    const HRESULT queued = com_boundary([&] {
        {
            std::lock_guard<std::mutex> hold(m_events_lock);
            if (m_stopping || page != m_page) return S_OK;  // the page that had it has gone
            const std::int64_t seq = ++m_last_seq;
            m_outbox.push_back({seq, json{{"type", "release"}, {"ref", ref}, {"seq", seq}, {"wait", false}}});
        }
        m_events_changed.notify_all();
        return S_OK;
    });
    if (FAILED(queued))
        Assistant::debug_printf("browser host: a page object stays with the page (0x%08lx)",
                                static_cast<unsigned long>(queued));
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

namespace {

// A number of the query, or 0 when it is missing or not a plain number.
std::int64_t query_number(const httplib::Request& request, const char* name) {
    if (!request.has_param(name)) return 0;
    const std::string text = request.get_param_value(name);
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoll(text);
}

}  // namespace

void BrowserHost::serve_events(const httplib::Request& request, httplib::Response& response) {
    const std::int64_t after = query_number(request, "after");
    const auto page = static_cast<std::uint64_t>(query_number(request, "page"));
    PageContact contact(*this);
    forget_calls_up_to(after);
    json calls = json::array();
    {
        std::unique_lock<std::mutex> hold(m_events_lock);
        if (page == 0 || page != m_page) {
            response.status = 409;  // a page that another has replaced
            return;
        }
        ++m_polls_waiting;
        m_last_poll_tick = GetTickCount();
        m_events_changed.wait_for(hold, event_wait, [&] {
            if (m_stopping || page != m_page) return true;
            for (const Outgoing& out : m_outbox)
                if (out.seq > after) return true;
            return false;
        });
        --m_polls_waiting;
        m_last_poll_tick = GetTickCount();
        if (page != m_page) {
            response.status = 409;
            return;
        }
        for (const Outgoing& out : m_outbox)
            if (out.seq > after) calls.push_back(out.call);
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(calls.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void BrowserHost::receive_answer(const httplib::Request& request, httplib::Response& response) {
    PageContact contact(*this);
    std::optional<PageAnswer> answer = read_page_answer(request.body);
    if (!answer) {
        response.status = 400;
        return;
    }
    const std::int64_t seq = answer->seq;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        if (answer->page != m_page) {
            response.status = 409;
            return;
        }
        // Only answers to calls the host waits for: the page cannot grow the table at will.
        if (m_awaited.count(seq) == 0) {
            response.status = 400;
            return;
        }
        m_answers[seq] = std::move(answer->body);
    }
    SetEvent(m_answer_arrived.get());
    m_events_changed.notify_all();  // a box's wait on another thread
    response.set_content("{}", "application/json");
}

void BrowserHost::end_if_page_gone() {
    if (m_closed || m_in_page_request > 0) return;
    {
        std::lock_guard<std::mutex> hold(m_events_lock);
        if (m_polls_waiting > 0 || !page_silent_for(m_page != 0 ? page_gone_ms : first_page_ms)) return;
        // A page opened again (a second start) is awaited as the first one is.
        if (m_page != 0 && m_awaiting_page && GetTickCount() - m_launch_tick < first_page_ms) return;
    }
    // Not while the program must finish something; it ends right after.
    bool may_end = true;
    const HRESULT asked = com_boundary([&] {
        if (m_options.may_end_now) may_end = m_options.may_end_now();
        return S_OK;
    });
    if (FAILED(asked) || !may_end) return;
    Assistant::debug_printf("browser host: the page has gone; the program ends");
    // As closing the window: the window goes, and with the last dialog the loop ends.
    if (HWND window = m_window.load())
        if (!PostMessageW(window, WM_CLOSE, 0, 0))
            Assistant::debug_printf("browser host: no close message (0x%08lx)",
                                    static_cast<unsigned long>(last_error_result()));
}

UINT BrowserHost::page_watch_interval() { return page_watch_ms; }

}  // namespace Selvarine::UI
