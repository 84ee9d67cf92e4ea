// The page's four engine commands, "do_check", "do_fix", "do_install" and
// "do_uninstall": a check type (string) runs a configured group or a built-in
// test and answers { "type" : ..., "result" : true|false}; an item index
// (integer) works on that item and answers { "index" : ..., "result" : <page status>}.
#pragma once

#include "base/ScriptValue.h"
#include "commands/Commands.h"
#include "config/ConfigDocument.h"
#include "engine/CheckRoutines.h"
#include "engine/EngineRoutines.h"
#include "engine/SecurityState.h"

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

// What the commands need of the system.
class EngineHost {
public:
    virtual ~EngineHost() = default;
    virtual DetectFilter detect_filter() = 0;
    virtual SecurityStateSource& security_state() = 0;
    // Environment variables expanded into at most 260 characters; empty when
    // the text does not fit.
    virtual std::string expand_environment(const std::string& text) = 0;
    virtual bool file_exists(const std::string& path) = 0;
    virtual std::uint32_t tick_count() = 0;
    virtual void sleep(std::uint32_t milliseconds) = 0;
};

// The command in its mode over the document. An argument that is neither a
// string nor an integer, or an index with no item, gives an empty value.
ScriptValue do_check_command(CommandContext& context, EngineHost& host, ConfigDocument& document,
                             const ScriptValue& argument, CheckMode mode);

// The built-in tests of the check types that have no configured group:
// "level", "cache", "firewall", "antivirus", "winupdate", "connection";
// anything else is false.
bool builtin_check(CommandContext& context, EngineHost& host, const std::string& type, CheckMode mode);

// The types that repair themselves during a check.
bool repairs_during_check(const std::string& type);

// The heading and text of the notice after the cache was cleared.
struct CacheNoticeTexts {
    std::u16string heading, text;
};
CacheNoticeTexts cache_notice_texts(std::uint16_t ui_language);

// Waits while the uninstaller's file (environment variables expanded) still
// exists: tests every 500 ms, giving up once more than 4999 ms have passed
// since the first test.
void wait_for_uninstaller(EngineHost& host, const ConfigEntry& uninstaller);

}  // namespace Selvarine::Assistant
