// The browser's connection settings of the current user, which Wine's WinHTTP
// reads from Internet Settings\Connections, written for a test and restored.
#pragma once

#include <windows.h>

#include <string>

namespace Selvarine::Testing {

// Flags of the settings: direct connection, a fixed proxy, a proxy script.
const DWORD kDirect = 0x01;
const DWORD kFixedProxy = 0x02;
const DWORD kScript = 0x04;

namespace proxy_settings_detail {
void append_dword(std::string& bytes, DWORD value);
void append_text(std::string& bytes, const std::string& text);
extern const wchar_t kConnections[];
}  // namespace proxy_settings_detail

// Writes the browser's connection settings; restores what was there when it goes.
class BrowserProxySettings {
public:
    BrowserProxySettings(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& script) {
        RegCreateKeyExW(HKEY_CURRENT_USER, proxy_settings_detail::kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &m_key, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(m_key, L"DefaultConnectionSettings", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            m_saved.resize(size);
            RegQueryValueExW(m_key, L"DefaultConnectionSettings", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(m_saved.data()), &size);
            m_had_value = true;
        }
        std::string bytes;
        proxy_settings_detail::append_dword(bytes, 0x46);
        proxy_settings_detail::append_dword(bytes, 0);
        proxy_settings_detail::append_dword(bytes, flags);
        proxy_settings_detail::append_text(bytes, proxy);
        proxy_settings_detail::append_text(bytes, bypass);
        proxy_settings_detail::append_text(bytes, script);
        bytes.append(32, '\0');
        RegSetValueExW(m_key, L"DefaultConnectionSettings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    }
    ~BrowserProxySettings() {
        if (m_had_value)
            RegSetValueExW(m_key, L"DefaultConnectionSettings", 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(m_saved.data()), static_cast<DWORD>(m_saved.size()));
        else
            RegDeleteValueW(m_key, L"DefaultConnectionSettings");
        RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    std::string m_saved;
    bool m_had_value = false;
};

}  // namespace Selvarine::Testing
