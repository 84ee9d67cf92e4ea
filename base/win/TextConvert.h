// UTF-8 <-> UTF-16 at the Windows boundary.
#pragma once

#include <string>
#include <string_view>

namespace Selvarine {

std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(const std::wstring& text);
// The system code page (what byte-string Windows and C library calls take).
std::wstring acp_to_wide(const std::string& text);
std::string wide_to_acp(const std::wstring& text);

}  // namespace Selvarine
