/*
 * Reads registry values into buffers of fixed size and checks them against the type the caller
 * expects. The readers share query, which makes a single call and reports ERROR_MORE_DATA rather
 * than growing the buffer; output arguments are set only on success.
 */
#include "checkfix/RegistryValues.h"

#include <vector>

namespace Selvarine::Assistant {
namespace {

LONG query(HKEY key, const std::wstring& name, std::vector<BYTE>& data, DWORD& type) {
    DWORD size = static_cast<DWORD>(data.size());
    const LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    // Trims the buffer to the bytes actually stored, which the callers' size checks rely on.
    if (error == ERROR_SUCCESS) data.resize(size);
    return error;
}

}  // namespace

bool is_missing_value_error(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

LONG read_registry_dword(HKEY key, const std::wstring& name, DWORD& value) {
    std::vector<BYTE> data(sizeof(DWORD));
    DWORD type = 0;
    const LONG error = query(key, name, data, type);
    // A larger value of another type ends up here first: the text "ab" needs 6 bytes, and its type
    // is still reported, so the answer becomes ERROR_UNSUPPORTED_TYPE.
    if (error == ERROR_MORE_DATA) return type == REG_DWORD ? error : ERROR_UNSUPPORTED_TYPE;
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_UNSUPPORTED_TYPE;
    // Low byte first: the bytes 01 02 00 00 give 0x201, which is 513.
    value = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
            (static_cast<DWORD>(data[3]) << 24);
    return ERROR_SUCCESS;
}

LONG read_registry_text(HKEY key, const std::wstring& name, std::size_t room, std::wstring& text) {
    std::vector<BYTE> data(room * sizeof(wchar_t));
    DWORD type = 0;
    const LONG error = query(key, name, data, type);
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    const std::size_t units = data.size() / sizeof(wchar_t);
    if (data.size() % sizeof(wchar_t) != 0 || units == 0) return ERROR_INVALID_DATA;
    std::wstring stored(units, L'\0');
    for (std::size_t i = 0; i < units; ++i) stored[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
    // Only the last unit has to be zero: "A", 0, "B", 0 passes and yields "A".
    if (stored.back() != L'\0') return ERROR_INVALID_DATA;
    text.assign(stored.c_str());  // up to the first terminator
    return ERROR_SUCCESS;
}

LONG read_registry_bytes(HKEY key, const std::wstring& name, std::size_t room, std::string& bytes) {
    std::vector<BYTE> data(room);
    DWORD type = 0;
    const LONG error = query(key, name, data, type);
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_BINARY) return ERROR_UNSUPPORTED_TYPE;
    bytes.assign(data.begin(), data.end());
    return ERROR_SUCCESS;
}

LONG read_registry_any(HKEY key, const std::wstring& name, std::size_t room) {
    std::vector<BYTE> data(room);
    DWORD type = 0;
    // The bytes and the type are dropped; the caller learns only whether the value exists and
    // fits.
    return query(key, name, data, type);
}

}  // namespace Selvarine::Assistant
