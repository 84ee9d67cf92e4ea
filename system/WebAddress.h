// The addresses the assistant hands to a browser: web pages only, whole.
#pragma once

#include <string>

namespace Selvarine::Assistant {

constexpr std::size_t max_web_address_length = 2048;

// "http://" or "https://" (any letter case) and a host, nothing that could end
// the address as one argument of a command line (white space, a quotation
// mark, control characters) or make it a local or network file.
bool is_openable_web_address(const std::u16string& address);

// The address as one argument of a command line: in quotation marks.
std::u16string quoted_argument(const std::u16string& address);

}  // namespace Selvarine::Assistant
