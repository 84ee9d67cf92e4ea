#include "engine/EngineCommands.h"

#include "base/LanguageTexts.h"
#include "engine/CheckerFactory.h"
#include "engine/ResultText.h"

namespace Selvarine::Assistant {
namespace {

// The code of the command's run over the group (CHECK_NO_CHECKER without a checker).
std::int32_t group_command(ConfigGroup& group, CheckMode mode) {
    const auto checker = get_checker(group.name);
    if (!checker) return CHECK_NO_CHECKER;
    const EntryList entries = entry_list(group.entries);
    if (repairs_during_check(group.name)) {
        if (run_check(*checker, entries, true) == CHECK_OK) return CHECK_OK;
        return run_fix(*checker, entries);
    }
    if (mode == CheckMode::check) return run_check(*checker, entries, false);
    return run_fix(*checker, entries);
}

// The cause a failed step gave, or else the one its result code says.
FailureNote failure_cause(FailureNote noted, std::int32_t code) {
    if (noted.cause != FailureCause::none) return noted;
    if (code == CHECK_CANCELLED) return {FailureCause::declined, 0};
    if (code == CHECK_ERROR || code == CHECK_NO_CHECKER) return {FailureCause::not_possible, 0};
    return {};
}

ScriptValue type_command(CommandContext& context, EngineHost& host, ConfigDocument& document,
                         const std::u16string& type_text, CheckMode mode) {
    const std::string type = utf16_to_utf8(type_text);
    ConfigGroup* group = find_config_group(document, type, false);
    take_failure();
    const std::int32_t code = group ? group_command(*group, mode) : CHECK_OK;
    const bool result = group ? code == CHECK_OK : builtin_check(context, host, type, mode);
    const FailureNote noted = take_failure();
    // A check says what it found; only a repair says why it failed.
    const bool repaired = mode != CheckMode::check || repairs_during_check(type);
    const FailureNote cause = !result && repaired && group ? failure_cause(noted, code)
                              : !result && repaired        ? noted
                                                           : FailureNote{};
    return ScriptValue::from_string(type_result_text(type_text, result, cause));
}

// The item as 32-bit Windows installs it: without the installers (and the
// detect entries) that only 64-bit Windows has.
ConfigItem item_for_32bit_windows(const ConfigItem& item, const DetectFilter& filter) {
    ConfigItem copy;
    copy.attributes = item.attributes;
    for (const ConfigEntry& installer : item.installers)
        if (installer.attributes.get("bit") != "64") copy.installers.push_back(installer);
    copy.detects = counting_detects(item, filter);
    copy.uninstallers = item.uninstallers;
    return copy;
}

ScriptValue index_command(EngineHost& host, ConfigDocument& document, std::int32_t index, CheckMode mode) {
    if (index < 0 || static_cast<std::size_t>(index) >= document.items.size()) return {};
    ConfigItem& item = document.items[static_cast<std::size_t>(index)];
    const DetectFilter filter = host.detect_filter();
    take_failure();
    FailureNote fallback;
    if (mode == CheckMode::uninstall) {
        bool ran = uninstall_item(item);
        if (item.attributes.get("id") == "cfca_plugin") ran = uninstall_item(item) || ran;
        for (const ConfigEntry& uninstaller : item.uninstallers) wait_for_uninstaller(host, uninstaller);
        fallback = {ran ? FailureCause::still_installed : FailureCause::uninstaller_missing, 0};
    } else if (mode == CheckMode::fix) {
        set_current_install_index(index);
        const std::int32_t status = item_status(item, filter);
        if (status == CHECK_DISABLED) reenable_item_controls(item, filter);
        if (status == CHECK_FAILED || status == CHECK_OUTDATED) {
            std::int32_t installed = CHECK_ERROR;
            if (filter.windows_64bit) {
                installed = install_item(item);
            } else {
                ConfigItem copy = item_for_32bit_windows(item, filter);
                // Installers for 64-bit Windows only: nothing can install it
                // here, and repairing its detect entries would only fake it.
                if (item.installers.empty() || !copy.installers.empty()) installed = install_item(copy);
            }
            // Why, when no step said: an installation that ran and left the
            // item missing, or one that the configuration gives no installer for.
            if (installed == CHECK_OK)
                fallback = {FailureCause::still_missing, 0};
            else if (item.installers.empty())
                fallback = {FailureCause::installer_missing, 0};
            else
                fallback = failure_cause({}, installed);
        } else if (status != CHECK_OK && status != CHECK_DISABLED) {
            fallback = {FailureCause::not_possible, 0};
        }
    }
    const FailureNote noted = take_failure();
    const int shown = page_status(item_status(item, filter));
    FailureNote cause;
    if ((mode == CheckMode::fix && shown != 0) || (mode == CheckMode::uninstall && shown == 0))
        cause = noted.cause != FailureCause::none ? noted : fallback;
    return ScriptValue::from_string(index_result_text(index, shown, cause));
}

}  // namespace

bool repairs_during_check(const std::string& type) { return type == "trust" || type == "compatibility"; }

CacheNoticeTexts cache_notice_texts(std::uint16_t ui_language) {
    static const CacheNoticeTexts simplified{u"完成", u"清理结束"}, traditional{u"完成", u"清理結束"},
        english{u"Completed", u"Clean completed"};
    return language_texts(text_language_for(ui_language), simplified, traditional, english);
}

bool builtin_check(CommandContext& context, EngineHost& host, const std::string& type, CheckMode mode) {
    if (type == "level") return apply_security_level(mode);
    if (type == "cache") {
        // A check of the cache succeeds without looking at it; only the other modes clean it and
        // show the notice.
        if (mode == CheckMode::check) return true;
        if (!clean_browser_cache()) return false;
        const CacheNoticeTexts texts = cache_notice_texts(context.ui_language());
        context.show_box(HostText(texts.text), HostText(texts.heading), BoxKind::information, BoxOwner::page);
        return true;
    }
    // This test and the ones below ignore the mode: even a fix request only reports the present
    // state.
    if (type == "firewall") return firewall_on(host.security_state());
    if (type == "antivirus") return antivirus_on(host.security_state());
    if (type == "winupdate") return automatic_updates_on(host.security_state());
    if (type == "connection") return internet_connected();
    return false;
}

void wait_for_uninstaller(EngineHost& host, const ConfigEntry& uninstaller) {
    const std::string path = host.expand_environment(uninstaller.text);
    if (path.empty()) return;
    const std::uint32_t first_test = host.tick_count();
    while (host.file_exists(path)) {
        // Tested before each sleep, so a file already gone costs no wait. After about ten sleeps
        // of 500 the difference passes 4999 and the wait ends with the file still there; the
        // caller is not told which way it ended.
        if (host.tick_count() - first_test > 4999) return;
        host.sleep(500);
    }
}

ScriptValue do_check_command(CommandContext& context, EngineHost& host, ConfigDocument& document,
                             const ScriptValue& argument, CheckMode mode) {
    // The argument's type picks the route: a string names a check type, an i4 is an item index,
    // and anything else gives an empty value.
    if (argument.is(ScriptType::string)) return type_command(context, host, document, argument.text(), mode);
    if (argument.is(ScriptType::i4)) return index_command(host, document, argument.i4(), mode);
    return {};
}

}  // namespace Selvarine::Assistant
