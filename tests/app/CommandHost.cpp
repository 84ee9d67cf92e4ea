// Runs script commands through dispatch_command, as the page would, in a
// process of its own: the commands come as JSON in SELVARINE_COMMANDS, e.g.
//   [{"command":{"type":"string","value":"set_Log"},"args":[{"type":"string","value":"x"}]},
//    {"log_threads":8,"lines":100}]
// and each command's result is printed as one JSON line. {"log_threads":n,
// "lines":m} makes n threads write m "set_Log" lines each at the same time.
#include "app/CommandDispatcher.h"
#include "base/ScriptValueJson.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "base/win/WinApplication.h"
#include "tests/support/WinTestSupport.h"

#include <oleauto.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Assistant;

namespace {

void print_line(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

ScriptValue run(const ScriptValue& command, const std::vector<ScriptValue>& args) {
    return Testing::dispatch_values(command, args);
}

void concurrent_log_lines(int threads, int lines) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, lines] {
            for (int l = 0; l < lines; ++l) {
                // Long lines, so that a torn write would show.
                const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(l) + " " +
                                         std::string(400, static_cast<char>('a' + t % 26));
                run(ScriptValue::from_string(utf8_to_utf16(text)), {});  // not a command: nothing happens
                run(ScriptValue::from_string(u"set_Log"), {ScriptValue::from_string(utf8_to_utf16(text))});
            }
        });
    }
    for (auto& writer : writers) writer.join();
}

}  // namespace

int wmain() {
    Testing::TestApplication application;

    const DWORD size = GetEnvironmentVariableW(L"SELVARINE_COMMANDS", nullptr, 0);
    std::vector<wchar_t> buffer(size + 1, L'\0');
    GetEnvironmentVariableW(L"SELVARINE_COMMANDS", buffer.data(), size);
    const nlohmann::json commands = nlohmann::json::parse(wide_to_utf8(buffer.data()), nullptr, false);
    if (!commands.is_array()) {
        print_line("bad SELVARINE_COMMANDS");
        return 2;
    }
    for (const auto& entry : commands) {
        if (entry.contains("log_threads")) {
            concurrent_log_lines(entry["log_threads"].get<int>(), entry["lines"].get<int>());
            print_line("threads done");
            continue;
        }
        auto command = script_value_from_json(entry["command"]);
        std::vector<ScriptValue> args;
        for (const auto& a : entry.value("args", nlohmann::json::array()))
            args.push_back(script_value_from_json(a).value_or(ScriptValue()));
        print_line(script_value_to_json(run(command.value_or(ScriptValue()), args)).dump());
    }
    return 0;
}
