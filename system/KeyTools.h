// The key vendors' management tools that startup makes sure are running.
#pragma once

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

struct KeyTool {
    const char16_t* process_name;
};
constexpr KeyTool haitai_tool{u"HaiKey_CLBank.exe"};
constexpr KeyTool feitian_tool{u"certd_I3000_CLBank.exe"};

// The tool's path below the Program Files folder, chosen by UI language.
std::u16string key_tool_relative_path(const KeyTool& tool, std::uint16_t ui_language);

}  // namespace Selvarine::Assistant
