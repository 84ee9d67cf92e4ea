// The host's boxes in the browser host's page, under Wine, with the page
// played over loopback (PageClient). A box inside the page's synchronous
// request is that request's early answer, and the request that carries the
// page's choice waits for the command's result in its place; the UI thread
// serves the page's other calls meanwhile. A box from another thread goes
// through the outbox and waits as long as the page is there. A page that goes
// away answers the box's last button; without a page the desktop shows it.
#include "base/win/ComScope.h"
#include "tests/ui/browserhost/PageClient.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/bridge/PageBoxes.h"
#include "ui/browserhost/BrowserHostOptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <winsock2.h>
#include <oleauto.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

using namespace Selvarine;
using namespace Selvarine::UI;
using namespace Selvarine::Testing;
using nlohmann::json;

namespace {

PageBox question() {
    PageBox box;
    box.title = L"Assistant";
    box.heading = L"Found update";
    box.text = L"Immediate application or not";
    box.question = true;
    box.buttons = {{IDYES, L"Update now"}, {IDNO, L"Update later"}};
    return box;
}

// What the commands' boxes answered.
struct BoxRecord {
    std::atomic<int> button{0};
    std::atomic<HRESULT> shown{E_PENDING};
    UniqueHandle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};
BoxRecord g_box;

std::wstring text_of(const VARIANT* value) {
    return value && value->vt == VT_BSTR && value->bstrVal ? value->bstrVal : L"";
}

void ask(IBSDialog* dialog) {
    int button = 0;
    g_box.shown = dynamic_cast<PageBoxHost*>(dialog)->show_in_page(question(), &button);
    g_box.button = button;
    SetEvent(g_box.finished.get());
}

// "ask": the question box, answered with "answered <button>"; "echo": its own name.
void box_command(VARIANT* result, IBSDialog* dialog, const VARIANT* command, const VARIANT*, const VARIANT*,
                 const VARIANT*, const VARIANT*) {
    const std::wstring name = text_of(command);
    std::wstring answer = name;
    if (name == L"ask") {
        ask(dialog);
        answer = L"answered " + std::to_wstring(g_box.button.load());
    }
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(answer.c_str());
}

// Takes the UI thread's messages until `done` holds; false after `ms`.
template <class Done>
bool pump_until(Done done, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Work of the page on a thread of its own, while the UI thread takes messages.
class Background {
public:
    template <class Work>
    explicit Background(Work work)
        : m_thread([this, work] {
              work();
              m_done = true;
          }) {}
    ~Background() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool done() const { return m_done; }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

std::string command_body(const std::string& command) {
    return R"({"command":{"type":"string","value":")" + command +
           R"("},"args":[{"type":"empty"},{"type":"empty"},{"type":"empty"},{"type":"empty"}]})";
}

std::string result_text(const std::string& answer) {
    const json read = json::parse(answer, nullptr, false);
    if (!read.is_object() || !read.contains("result")) return "(no result) " + answer;
    return read["result"].value("value", std::string("(not text)"));
}

// A request the page leaves before its answer: sent on a socket of its own,
// which is then closed, as a closed tab's connection is.
bool send_and_close(const PageClient& page, const std::string& path) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    const SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(page.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = sock != INVALID_SOCKET && connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    const std::string request = "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.port()) +
                                "\r\nCookie: " + page.cookie() + "\r\n\r\n";
    sent = sent && send(sock, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size());
    Sleep(500);  // the host has taken the request and holds it
    if (sock != INVALID_SOCKET) closesocket(sock);
    WSACleanup();
    return sent;
}

class BrowserHostBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEvent(g_box.finished.get());
        g_box.button = 0;
        g_box.shown = E_PENDING;
        DialogCreateParams made;
        made.html_resource_id = 200;
        made.command_handler = &box_command;
        BrowserHostOptions options;
        wchar_t folder[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, folder);
        m_address_file = std::wstring(folder) + L"boxes-" + std::to_wstring(GetCurrentProcessId()) + L".url";
        options.address_file = m_address_file;
        options.launch_browser = false;
        m_host = create_browser_host(&made, options);
        ASSERT_NE(m_host, nullptr);
    }
    void TearDown() override {
        if (m_host) destroy_bs_dialog(m_host);
        DeleteFileW(m_address_file.c_str());
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }

    const ComScope m_com;
    std::wstring m_address_file;
    IBSDialog* m_host = nullptr;
};

}  // namespace

TEST_F(BrowserHostBoxes, ABoxInACallcIsItsEarlyAnswerAndThePagesChoiceWaitsForTheResultMeanwhileTheUiThreadServes) {
    PageClient page(m_address_file);
    ASSERT_TRUE(page.valid());
    int asked_status = 0, echo_status = 0, chosen_status = 0, stale_status = 0;
    std::string asked, echoed, chosen;
    bool finished_before_choice = true;
    Background script([&] {
        asked_status = page.post("__bridge/callc", command_body("ask"), &asked);
        // The command still waits in its box: the page's next call is served.
        echo_status = page.post("__bridge/callc", command_body("echo"), &echoed);
        finished_before_choice = WaitForSingleObject(g_box.finished.get(), 0) == WAIT_OBJECT_0;
        const json box = json::parse(asked, nullptr, false);
        const std::int64_t id = box.is_object() && box.contains("box") ? box["box"].value("id", 0LL) : 0;
        chosen_status = page.post("__bridge/box", R"({"box":)" + std::to_string(id) + R"(,"answer":6})", &chosen);
        // The same box again: answered already.
        stale_status = page.post("__bridge/box", R"({"box":)" + std::to_string(id) + R"(,"answer":6})");
    });
    ASSERT_TRUE(pump_until([&] { return script.done(); }, 60000)) << "the page's requests hang";
    ASSERT_EQ(asked_status, 200);
    const json box = json::parse(asked, nullptr, false)["box"];
    EXPECT_EQ(box.value("text", ""), "Immediate application or not");
    EXPECT_EQ(box.value("heading", ""), "Found update");
    EXPECT_EQ(box.value("title", ""), "Assistant");
    EXPECT_TRUE(box.value("question", false));
    EXPECT_EQ(box["buttons"].dump(), R"([{"id":6,"label":"Update now"},{"id":7,"label":"Update later"}])");
    EXPECT_EQ(box.value("cancel", 0), IDNO);
    EXPECT_EQ(echo_status, 200);
    EXPECT_EQ(result_text(echoed), "echo");
    EXPECT_FALSE(finished_before_choice) << "the box did not wait for the page's choice";
    EXPECT_EQ(chosen_status, 200);
    EXPECT_EQ(result_text(chosen), "answered 6");
    EXPECT_EQ(g_box.shown.load(), S_OK);
    EXPECT_EQ(stale_status, 400);
}

TEST_F(BrowserHostBoxes, APageThatGoesAwayOrAnswersWithAnotherButtonAnswersTheBoxsLastNeverItsFirst) {
    enum class Way { hold_closed, foreign_button };
    const struct {
        const char* name;
        Way way;
    } cases[] = {{"its held request's connection closes", Way::hold_closed},
                 {"it answers a button the box has not", Way::foreign_button}};
    // One page, whose launch address is good once.
    PageClient page(m_address_file);
    ASSERT_TRUE(page.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEvent(g_box.finished.get());
        int status = 0;
        std::string answer;
        Background script([&] {
            page.post("__bridge/callc", command_body("ask"), &answer);
            const json asked = json::parse(answer, nullptr, false);
            const std::int64_t id = asked.is_object() && asked.contains("box") ? asked["box"].value("id", 0LL) : 0;
            if (c.way == Way::hold_closed) {
                send_and_close(page,
                               "__bridge/hold?page=" + std::to_string(page.page()) + "&box=" + std::to_string(id));
            } else {
                status = page.post("__bridge/box", R"({"box":)" + std::to_string(id) + R"(,"answer":1})", &answer);
            }
        });
        ASSERT_TRUE(
            pump_until([&] { return script.done() && WaitForSingleObject(g_box.finished.get(), 0) == 0; }, 30000))
            << "the box never ended";
        EXPECT_EQ(g_box.shown.load(), S_OK);
        EXPECT_EQ(g_box.button.load(), IDNO);
        if (c.way == Way::foreign_button) EXPECT_EQ(result_text(answer), "answered 7");
    }
}

TEST_F(BrowserHostBoxes, AnotherThreadsBoxWaitsInThePageBeyondThirtySecondsAndWithoutAPageStaysOnTheDesktop) {
    // No page has asked for calls yet: the desktop's box.
    {
        std::thread worker([&] { ask(m_host); });
        worker.join();
        EXPECT_EQ(g_box.shown.load(), S_FALSE);
    }
    ResetEvent(g_box.finished.get());
    PageClient page(m_address_file);
    ASSERT_TRUE(page.valid());
    std::string first;
    Background first_poll([&] { page.get("__bridge/events?after=0", &first); });
    ASSERT_TRUE(pump_until([&] { return first_poll.done(); }, 20000));
    std::atomic<bool> asking{true};
    json box_call;
    int answered = 0;
    DWORD waited_ms = 0;
    Background script([&] {
        std::int64_t after = 0;
        const DWORD start = GetTickCount();
        // The page keeps asking for calls, as it does while its dialog shows.
        while (asking && GetTickCount() - start < 60000) {
            std::string calls;
            page.get("__bridge/events?after=" + std::to_string(after), &calls);
            const json read = json::parse(calls, nullptr, false);
            if (!read.is_array()) continue;
            for (const json& call : read) {
                after = std::max<std::int64_t>(after, call.value("seq", 0LL));
                if (call.value("type", "") == "box") box_call = call;
            }
            if (!box_call.is_null() && GetTickCount() - start > 31000) break;
        }
        waited_ms = GetTickCount() - start;
        const bool still_waiting = WaitForSingleObject(g_box.finished.get(), 0) != WAIT_OBJECT_0;
        if (!box_call.is_null() && still_waiting)
            answered = page.post("__bridge/answer", R"({"seq":)" + std::to_string(box_call.value("seq", 0LL)) +
                                                        R"(,"failed":false,"result":{"type":"i4","value":6}})");
    });
    std::thread worker([&] { ask(m_host); });
    ASSERT_TRUE(pump_until([&] { return script.done(); }, 90000));
    asking = false;
    worker.join();
    ASSERT_FALSE(box_call.is_null()) << "the page never saw the box";
    EXPECT_TRUE(box_call.value("wait", false));
    EXPECT_EQ(box_call["box"].value("text", ""), "Immediate application or not");
    EXPECT_GT(waited_ms, 31000u);
    EXPECT_EQ(answered, 200) << "the box had ended before the page answered";
    EXPECT_EQ(g_box.shown.load(), S_OK);
    EXPECT_EQ(g_box.button.load(), IDYES);
}
