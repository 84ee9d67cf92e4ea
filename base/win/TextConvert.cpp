/*
 * Converts text between UTF-16 and a code page by asking Windows for the length first and then
 * filling a string of that size. The four public functions differ just in code page and direction;
 * empty input and failed conversions both give an empty string.
 */
#include "base/win/TextConvert.h"

#include <windows.h>

namespace Selvarine {

namespace {

std::wstring to_wide(UINT code_page, std::string_view text) {
    if (text.empty()) return {};
    // The explicit input length means the count has no terminator and embedded nulls are converted
    // too.
    const int length = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string to_narrow(UINT code_page, const std::wstring& text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // Zero signals failure here, since empty text has already returned.
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace

std::wstring utf8_to_wide(std::string_view text) { return to_wide(CP_UTF8, text); }
std::string wide_to_utf8(const std::wstring& text) { return to_narrow(CP_UTF8, text); }
std::wstring acp_to_wide(const std::string& text) { return to_wide(CP_ACP, text); }
std::string wide_to_acp(const std::wstring& text) { return to_narrow(CP_ACP, text); }

}  // namespace Selvarine
