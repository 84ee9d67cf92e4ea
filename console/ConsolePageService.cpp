#include "console/ConsolePageService.h"

#include "base/win/HostDialogs.h"
#include "console/ConsoleOutput.h"
#include "console/Report.h"

#include <windows.h>

#include <algorithm>

namespace Selvarine::Assistant {
namespace {

// Chosen by interface language and appended to a question's line, so that the output shows how it
// was answered and why.
const ThreeTexts consent_declined{"（未同意：需要 --yes）", "（未同意：需要 --yes）",
                                  " (declined: give --yes to agree)"};
const ThreeTexts consent_agreed{"（已同意：--yes）", "（已同意：--yes）", " (agreed: --yes)"};

// A value that is not a string becomes an empty text instead of an error.
std::string utf8(const ScriptValue& value) {
    return value.is(ScriptType::string) ? utf16_to_utf8(value.text()) : std::string();
}

// The largest size_t marks a value that is no index. A signed -1 converts to the same number and
// is refused with it.
std::size_t index_of(const ScriptValue& value) {
    if (value.is(ScriptType::ui4)) return value.ui4();
    if (value.is(ScriptType::i4) || value.is(ScriptType::int_)) return static_cast<std::size_t>(value.i4());
    return static_cast<std::size_t>(-1);
}

}  // namespace

// The list is held by reference, so it has to outlive this object.
ConsolePageService::ConsolePageService(const CheckList& list, bool agree_to_consent)
    : m_list(list), m_agree(agree_to_consent) {}

std::uint16_t ConsolePageService::ui_language() { return GetUserDefaultUILanguage(); }

ScriptValue ConsolePageService::call_page_function(const std::u16string& name,
                                                   const std::vector<ScriptValue>& arguments) {
    // The arguments arrive in automation order: the page's last argument first.
    const auto argument = [&](std::size_t page_position, std::size_t count) -> ScriptValue {
        // A call with an unexpected number of arguments yields empty values, which index_of then
        // refuses. With three arguments, page position 0 reads arguments[2].
        if (arguments.size() != count) return {};
        return arguments[count - 1 - page_position];
    };
    if (name == u"setItemInfo" || name == u"setKeyInfo") {
        const std::size_t index = index_of(argument(0, 3));
        if (index == static_cast<std::size_t>(-1)) return {};
        std::lock_guard<std::mutex> hold(m_lock);
        auto& table = name == u"setItemInfo" ? m_items : m_keys;
        // Creates the row and the field on first use; a repeated call overwrites the earlier
        // value.
        table[index][utf8(argument(1, 3))] = utf8(argument(2, 3));
        return {};
    }
    if (name == u"getKeyInfo") {
        const std::size_t index = index_of(argument(0, 2));
        const std::string field = utf8(argument(1, 2));
        // This also catches the "no index" mark, which is larger than any list size.
        if (index >= m_list.key_families.size()) return {};
        const KeyFamily& family = m_list.key_families[index];
        // These three fields come from the check list and need no lock; other names are looked up
        // in what setKeyInfo stored.
        if (field == "cspname") return ScriptValue::from_string(utf8_to_utf16(family.cspname));
        if (field == "keyid") return ScriptValue::from_string(utf8_to_utf16(family.keyid));
        if (field == "type") return ScriptValue::from_string(utf8_to_utf16(family.type));
        std::lock_guard<std::mutex> hold(m_lock);
        const auto key = m_keys.find(index);
        if (key == m_keys.end()) return {};
        const auto value = key->second.find(field);
        if (value == key->second.end()) return {};
        return ScriptValue::from_string(utf8_to_utf16(value->second));
    }
    if (name == u"setProgress") {
        // percent, index, ok; the index and the flag may be absent.
        const std::size_t count = arguments.size();
        if (count == 0) return {};
        // Read from the back for the same reason: with two arguments, the percentage is
        // arguments[1] and the index arguments[0].
        const ScriptValue percent = arguments[count - 1];
        const ScriptValue index = count >= 2 ? arguments[count - 2] : ScriptValue();
        const ScriptValue ok = count >= 3 ? arguments[count - 3] : ScriptValue();
        // A missing index means 0, and a missing or non-boolean flag means success, so a call with
        // the percentage alone reports normal progress for index 0.
        progress(percent.i4(), index.is(ScriptType::empty) ? 0 : index.i4(),
                 !ok.is(ScriptType::boolean) || ok.bool_bits() != 0);
        return {};
    }
    // isAnyKeyConnect, is_can_Open_update and the rest: the tool asks for the
    // keys itself, and has nothing to offer.
    return {};
}

std::u16string ConsolePageService::text_of(const HostText& text) const {
    if (!text.is_resource()) return text.text;
    const std::wstring loaded = load_host_string(text.resource_id);
    // Copies unit by unit; wchar_t on Windows is a 16-bit UTF-16 unit, so nothing is converted.
    return std::u16string(loaded.begin(), loaded.end());
}

int ConsolePageService::show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner) {
    // Comes first so that the box text starts on its own line, and before the lock below, because
    // end_progress takes the same mutex.
    end_progress();
    const std::string heading_text = utf16_to_utf8(text_of(heading));
    const std::string body = utf16_to_utf8(text_of(text));
    std::string line = heading_text.empty() ? body : heading_text + ": " + body;
    int answer = IDOK;
    if (kind == BoxKind::question) {
        // Only questions can give IDNO, so the count below takes in declined questions and no
        // plain messages.
        answer = m_agree ? IDYES : IDNO;
        line += (m_agree ? consent_agreed : consent_declined).in(text_language_for(ui_language()));
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_last_box = body;
        if (answer == IDNO) ++m_declined;
        // A held box is still remembered and counted; only the writing is skipped.
        if (m_hold_boxes) return answer;
    }
    write_text(Stream::error, line + "\n");
    return answer;
}

// Doesn't wait for input: the flag given at construction decides. The text of `first` is shown in
// brackets, so that the reader sees what was agreed to or declined.
YesNo ConsolePageService::ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                                     const HostText&) {
    end_progress();
    const std::string heading_text = utf16_to_utf8(text_of(heading));
    std::string line = (heading_text.empty() ? "" : heading_text + ": ") + utf16_to_utf8(text_of(text)) + " [" +
                       utf16_to_utf8(text_of(first)) + "]";
    line += (m_agree ? consent_agreed : consent_declined).in(text_language_for(ui_language()));
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_last_box = utf16_to_utf8(text_of(text));
        if (!m_agree) ++m_declined;
    }
    write_text(Stream::error, line + "\n");
    return m_agree ? YesNo::yes : YesNo::no;
}

void ConsolePageService::write_log(const std::string& text) {
    end_progress();
    write_text(Stream::error, "ChenglanCheck: " + text + "\n");
}

void ConsolePageService::hold_boxes(bool hold) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold_boxes = hold;
}

void ConsolePageService::quit() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_quit = true;
}

void ConsolePageService::restart() {
    // The tool never restarts itself (a self-update is the assistant's).
    quit();
}

// Uses find rather than operator[], so asking for an unknown item adds no row. The text is
// returned as a copy, which stays good after the lock is released.
std::string ConsolePageService::item_value(std::size_t index, const std::string& name) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto item = m_items.find(index);
    if (item == m_items.end()) return {};
    const auto value = item->second.find(name);
    return value == item->second.end() ? std::string() : value->second;
}

std::string ConsolePageService::key_value(std::size_t index, const std::string& name) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto key = m_keys.find(index);
    if (key == m_keys.end()) return {};
    const auto value = key->second.find(name);
    return value == key->second.end() ? std::string() : value->second;
}

// Clears only what setKeyInfo stored; item values and the key families of the list stay.
void ConsolePageService::forget_keys() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_keys.clear();
}

bool ConsolePageService::quit_requested() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_quit;
}

std::string ConsolePageService::last_box_text() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last_box;
}

int ConsolePageService::declined_consents() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_declined;
}

// Draws a bar that is redrawn in place on a console, or writes one line per change when
// redirected. m_bar_open records that the cursor stands at the end of an unfinished bar, so other
// output has to end that line first.
void ConsolePageService::progress(int percent, int index, bool ok) {
    percent = std::clamp(percent, 0, 100);
    // Looked up before the lock is taken: item_value locks the same mutex and would deadlock
    // below.
    const std::string name = index >= 0 ? printable_text(item_value(static_cast<std::size_t>(index), "name"))
                                        : std::string("ChenglanAssistant");
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ok) {
        if (m_bar_open) write_text(Stream::error, "\n");
        m_bar_open = false;
        // Forgets the last percentage, so that a retry starting at the same figure is shown again.
        m_last_percent = -1;
        write_text(Stream::error, name + ": download failed\n");
        return;
    }
    // Repeated figures are dropped, which keeps a redirected log to one line per change.
    if (percent == m_last_percent) return;
    m_last_percent = percent;
    if (is_console(Stream::error)) {
        // The bar is 30 characters wide: 45 percent gives 45 * 30 / 100 = 13 marks and 17 spaces.
        // The carriage return in front moves back to the line start, so the new bar overwrites the
        // old one.
        const int filled = percent * 30 / 100;
        write_text(Stream::error, "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                                      std::string(static_cast<std::size_t>(30 - filled), ' ') + "] " +
                                      std::to_string(percent) + "% " + name);
        m_bar_open = percent < 100;
        if (percent >= 100) write_text(Stream::error, "\n");
    } else {
        write_text(Stream::error, name + " " + std::to_string(percent) + "%\n");
    }
    // After a finished download the next one starts afresh, even if its first figure is 100.
    if (percent >= 100) m_last_percent = -1;
}

// Does nothing when no bar is open, so it can be called before any other output, but not by code
// that holds m_lock.
void ConsolePageService::end_progress() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_bar_open) write_text(Stream::error, "\n");
    m_bar_open = false;
}

}  // namespace Selvarine::Assistant
