#include "config/ConfigCommands.h"

#include "app/AssistantApp.h"
#include "app/CommandTable.h"
#include "app/Commands.h"
#include "app/HostDialogs.h"
#include "app/HostSettings.h"
#include "app/TextConvert.h"
#include "app/VariantConvert.h"
#include "app/WinApplication.h"
#include "network/HttpAgent.h"
#include "config/ConfigLoader.h"
#include "system/FileContent.h"

#include <oleauto.h>
#include <shlobj.h>

#include <atomic>

#ifndef SELVARINE_BANK_HOST
#define SELVARINE_BANK_HOST "ebank.chenglanbank.example"
#endif

namespace Selvarine::Assistant {
namespace {

// The network layer's GetHttp unless a test puts another transport in its place.
std::atomic<ConfigHttpFetcher> http_fetcher{&Network::GetHttp};

class WindowsConfigSources : public ConfigSources {
public:
    std::int32_t fetch(const std::string& url, std::string& body) override {
        return http_fetcher.load()(utf8_to_wide(url), body);
    }
    std::int32_t read_file(const std::string& path, std::string& bytes) override {
        return read_file_content(utf8_to_wide(path), FILE_ATTRIBUTE_NORMAL, bytes);
    }
    std::int32_t read_cached_copy(const std::string& url, std::string& bytes) override {
        const std::wstring path = config_cache_path(utf8_to_wide(url));
        if (path.empty()) return E_FAIL;
        return read_file_content(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, bytes);
    }
    void write_cached_copy(const std::string& url, const std::string& bytes) override {
        const std::wstring path = config_cache_path(utf8_to_wide(url));
        if (!path.empty()) write_file_content(path, bytes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
    std::string envelope_key() override {
        // Deployment data, never in the program: the file the setting names,
        // else "envelope.key" beside the executable.
        std::wstring path;
        if (WinApplication* application = current_application())
            path = application->get_profile_string(L"Settings", L"EnvelopeKeyFile", L"");
        if (path.empty()) path = executable_folder() + L"\\envelope.key";
        std::string key;
        if (FAILED(read_file_content(path, FILE_ATTRIBUTE_NORMAL, key))) return {};
        return key;
    }
};

void call_set_item_info(UI::IBSDialog* dialog, std::uint32_t index, const char16_t* name, const std::string& value) {
    // Automation order: value, name, index.
    VARIANT arguments[3];
    for (auto& v : arguments) VariantInit(&v);
    script_value_to_variant(ScriptValue::from_string(utf8_to_utf16(value)), &arguments[0]);
    script_value_to_variant(ScriptValue::from_string(name), &arguments[1]);
    script_value_to_variant(ScriptValue::from_ui4(index), &arguments[2]);
    dialog->CallScriptFunction(L"setItemInfo", arguments, 3, nullptr);
    for (auto& v : arguments) VariantClear(&v);
}

ScriptValue get_config_command(CommandContext& context, const ScriptArgs&) {
    std::wstring source = config_url_setting();
    if (source.empty()) source = default_config_source();
    WindowsConfigSources sources;
    const std::int32_t result = load_config_document(wide_to_utf8(source), sources);
    const std::uint16_t language = context.ui_language();
    if (result < 0) {
        const ConfigErrorTexts texts = config_error_texts(language);
        const std::wstring heading(texts.heading.begin(), texts.heading.end());
        const std::wstring text(texts.text.begin(), texts.text.end());
        message_box(text.c_str(), heading.c_str(), MAKEINTRESOURCEW(102), 5, nullptr);
        quit_application();
        return {};
    }
    UI::IBSDialog* dialog = main_dialog();
    if (!dialog) return {};
    const auto document = current_config();
    for (std::size_t i = 0; i < document->items.size(); ++i) {
        const ConfigItem& item = document->items[i];
        const auto index = static_cast<std::uint32_t>(i);
        call_set_item_info(dialog, index, u"name", item_display_name(item, language));
        call_set_item_info(dialog, index, u"type", get_attribute(item.attributes, "type"));
        call_set_item_info(dialog, index, u"keyid", get_attribute(item.attributes, "keyid"));
        call_set_item_info(dialog, index, u"flag", get_attribute(item.attributes, "flag"));
    }
    dialog->CallScriptFunction(L"isAnyKeyConnect", nullptr, 0, nullptr);
    return {};
}

}  // namespace

std::wstring default_config_source() {
    return L"https://" + utf8_to_wide(SELVARINE_BANK_HOST) + L"/helper/item_chenglan_L_v1.xml";
}

std::wstring config_cache_path(const std::wstring& url) {
    wchar_t cache[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, nullptr, 0, cache))) return {};
    const std::wstring folder = std::wstring(cache) + L"\\Content.IE5";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + utf8_to_wide(config_cache_file_name(wide_to_utf8(url)));
}

void set_config_http_fetcher(ConfigHttpFetcher fetcher) { http_fetcher = fetcher ? fetcher : &Network::GetHttp; }

void register_config_loading_commands() { set_command_function(cmd_get_config, &get_config_command); }

}  // namespace Selvarine::Assistant
