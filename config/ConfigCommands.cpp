#include "config/ConfigCommands.h"

#include "base/Text.h"
#include "base/win/FileContent.h"
#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"
#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "config/ConfigLoader.h"
#include "config/ConfigSignature.h"
#include "network/HttpAgent.h"

#include <shlobj.h>

#include <atomic>

#ifndef SELVARINE_CONFIG_SIGNING_KEY
#define SELVARINE_CONFIG_SIGNING_KEY ""
#endif

#ifndef SELVARINE_BANK_HOST
#define SELVARINE_BANK_HOST "ebank.chenglanbank.example"
#endif

namespace Selvarine::Assistant {
namespace {

// The network layer's GetHttp unless a test puts another transport in its place.
std::atomic<ConfigHttpFetcher> http_fetcher{&Network::GetHttp};

// The machine's "ConfigSigningKey" (64 hexadecimal digits) where an
// administrator set one, else the key built into the program, else none.
std::string configured_signing_key() {
    if (const WinApplication* application = current_application()) {
        // A setting that is present decides, whatever it holds; the built-in key is used when the
        // setting is missing or there is no application object.
        if (const auto text = application->read_machine_string(L"Settings", L"ConfigSigningKey"))
            return config_signing_key_from_hex(wide_to_utf8(*text));
    }
    return config_signing_key_from_hex(SELVARINE_CONFIG_SIGNING_KEY);
}

class WindowsConfigSources : public ConfigSources {
public:
    std::int32_t fetch(const std::string& url, std::string& body, std::size_t limit) override {
        return http_fetcher.load()(utf8_to_wide(url), body, limit);
    }
    std::int32_t read_file(const std::string& path, std::string& bytes, std::size_t limit) override {
        return read_file_content(utf8_to_wide(path), FILE_ATTRIBUTE_NORMAL, bytes, limit);
    }
    std::int32_t read_cached_copy(const std::string& url, std::string& bytes, std::size_t limit) override {
        const std::wstring path = config_cache_path(utf8_to_wide(url));
        if (path.empty()) return E_FAIL;
        return read_file_content(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, bytes, limit);
    }
    void write_cached_copy(const std::string& url, const std::string& bytes) override {
        const std::wstring path = config_cache_path(utf8_to_wide(url));
        if (path.empty()) return;
        // The copy only helps a later failed fetch; the load goes on without it.
        if (FAILED(write_file_content(path, bytes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            debug_printf("configuration cache: the copy cannot be written");
    }
    std::string envelope_key() override {
        // Deployment data, never in the program: the file the setting names,
        // else "envelope.key" beside the executable.
        std::wstring path(m_key_file.begin(), m_key_file.end());
        if (path.empty()) path = executable_folder() + L"\\envelope.key";
        std::string key;
        if (FAILED(read_file_content(path, FILE_ATTRIBUTE_NORMAL, key))) return {};
        return key;
    }

    std::string signing_key() override { return configured_signing_key(); }

    // Kept machine-wide, where only the elevated program and administrators
    // can change it: a user must not be able to reset it and roll back.
    std::int64_t last_signed_at() override {
        // Answers 0 when no time has been stored, and also when the value has another type or
        // size: a REG_DWORD of 4 bytes counts as missing.
        RegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, state_key().c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
            return 0;
        ULONGLONG value = 0;
        DWORD type = 0, size = sizeof(value);
        if (RegQueryValueExW(key.get(), L"ConfigSignedAt", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_QWORD || size != sizeof(value))
            return 0;
        return static_cast<std::int64_t>(value);
    }
    void store_signed_at(std::int64_t at) override {
        RegKey key;
        // Opens the key or creates it on first use. Writing under HKEY_LOCAL_MACHINE normally
        // needs elevation.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, state_key().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                            nullptr) != ERROR_SUCCESS)
            return;
        const ULONGLONG value = static_cast<ULONGLONG>(at);
        if (RegSetValueExW(key.get(), L"ConfigSignedAt", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof(value)) != ERROR_SUCCESS)
            debug_printf("configuration signature: the signing time cannot be kept");
    }

    explicit WindowsConfigSources(std::u16string key_file) : m_key_file(std::move(key_file)) {}

private:
    // Reading and storing the signing time share this path; if they differed, the stored time
    // would not be found again.
    static std::wstring state_key() {
        const WinApplication* application = current_application();
        return application ? application->profile_section_path(L"State") : std::wstring(L"Software\\Selvarine\\State");
    }
    std::u16string m_key_file;
};

void call_set_item_info(CommandContext& context, std::uint32_t index, const char16_t* name, const std::string& value) {
    // Automation order: value, name, index.
    context.run_page_function(u"setItemInfo", {ScriptValue::from_string(utf8_to_utf16(value)),
                                               ScriptValue::from_string(name), ScriptValue::from_ui4(index)});
}

// The console tool's --config, in place of the settings' choice.
std::u16string& source_override() {
    static std::u16string source;
    return source;
}

std::u16string machine_setting_text(const wchar_t* name) {
    const WinApplication* application = current_application();
    const std::wstring text =
        application ? application->read_machine_string(L"Settings", name).value_or(L"") : std::wstring();
    return std::u16string(as_u16(text));
}

ScriptValue get_config_command(CommandContext& context, const ScriptArgs&) {
    const std::u16string source = configured_config_source(context);
    // The envelope key is deployment data: named machine-wide only.
    WindowsConfigSources sources(machine_setting_text(L"EnvelopeKeyFile"));
    const std::int32_t result = load_config_document(utf16_to_utf8(source), sources);
    const std::uint16_t language = context.ui_language();
    if (FAILED(result)) {
        const ConfigErrorTexts texts = config_error_texts(language);
        // The box's text, then which failure it was.
        const std::u16string cause = config_failure_cause(result, is_url_source(utf16_to_utf8(source)), language);
        debug_printf("get_config: the configuration was not obtained (0x%08lx): %s", static_cast<unsigned long>(result),
                     utf16_to_utf8(cause).c_str());
        context.show_box(HostText(texts.text + u"\n" + cause), HostText(texts.heading), BoxKind::error, BoxOwner::none);
        context.quit();
        return {};
    }
    const auto document = current_config();
    for (std::size_t i = 0; i < document->items.size(); ++i) {
        const ConfigItem& item = document->items[i];
        const auto index = static_cast<std::uint32_t>(i);
        call_set_item_info(context, index, u"name", item_display_name(item, language));
        call_set_item_info(context, index, u"type", std::string(get_attribute(item.attributes, "type")));
        call_set_item_info(context, index, u"keyid", std::string(get_attribute(item.attributes, "keyid")));
        call_set_item_info(context, index, u"flag", std::string(get_attribute(item.attributes, "flag")));
    }
    context.run_page_function(u"isAnyKeyConnect", {});
    return {};
}

}  // namespace

std::u16string configured_config_source(CommandContext& context) {
    // The override wins before any setting is read, so neither the machine's address nor the
    // permission for user addresses matters then.
    if (!source_override().empty()) return source_override();
    const WinApplication* application = current_application();
    // A per-user source is the user's choice to make only when an
    // administrator allows it, or when the bank's signature decides anyway.
    const bool user_source_allowed =
        !configured_signing_key().empty() ||
        (application && application->read_machine_dword(L"Settings", L"AllowUserConfigUrl").value_or(0) != 0);
    // Missing addresses arrive as empty texts. With no signing key and AllowUserConfigUrl missing
    // or 0, user_source_allowed is false; any other number in that setting makes it true.
    const ConfigSourceChoice choice = choose_config_source(machine_setting_text(L"ConfigUrl"),
                                                           context.settings().read_string(u"ConfigUrl").value_or(u""),
                                                           user_source_allowed, default_config_source());
    if (choice.user_setting_ignored)
        context.write_log(
            "get_config: the user's ConfigUrl is ignored (not allowed by the machine's settings); "
            "the bank's own source is used");
    return choice.source;
}

void set_config_source_override(std::u16string source) { source_override() = std::move(source); }

std::u16string default_config_source() {
    // The host macro is a bare host name; scheme and path are added here.
    return u"https://" + utf8_to_utf16(SELVARINE_BANK_HOST) + u"/helper/item_chenglan_L_v1.xml";
}

std::wstring config_cache_path(const std::wstring& url) {
    wchar_t cache[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, nullptr, 0, cache))) return {};
    const std::wstring folder = std::wstring(cache) + L"\\Content.IE5";
    // The result is not checked because the folder usually exists already. If it really cannot be
    // created, writing the copy fails and is logged there.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + utf8_to_wide(config_cache_file_name(wide_to_utf8(url)));
}

// Takes effect with the next fetch, since the pointer is loaded anew for each one.
void set_config_http_fetcher(ConfigHttpFetcher fetcher) { http_fetcher = fetcher ? fetcher : &Network::GetHttp; }

// Until this has run, run_command answers "get_config" with an empty result and the page gets no
// items.
void register_config_loading_commands() { set_command_function(cmd_get_config, &get_config_command); }

}  // namespace Selvarine::Assistant
