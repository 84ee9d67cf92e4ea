// Typed registry reads with fixed room, as the checkers make them: each
// returns the Win32 error of the read (ERROR_SUCCESS when it conforms to its
// type and fits).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace Selvarine::Assistant {

// The errors that mean the value (or its key) is missing.
bool is_missing_value_error(LONG error);

// A REG_DWORD value; ERROR_UNSUPPORTED_TYPE for any other type.
LONG read_registry_dword(HKEY key, const std::wstring& name, DWORD& value);
// A REG_SZ or REG_EXPAND_SZ value (unexpanded) that fits into `room` UTF-16
// units with its terminator: ERROR_MORE_DATA when larger,
// ERROR_UNSUPPORTED_TYPE for another type, ERROR_INVALID_DATA without its terminator.
LONG read_registry_text(HKEY key, const std::wstring& name, std::size_t room, std::wstring& text);
// A REG_BINARY value of at most `room` bytes.
LONG read_registry_bytes(HKEY key, const std::wstring& name, std::size_t room, std::string& bytes);
// A value of any type of at most `room` bytes.
LONG read_registry_any(HKEY key, const std::wstring& name, std::size_t room);

}  // namespace Selvarine::Assistant
