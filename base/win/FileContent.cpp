#include "base/win/FileContent.h"

#include "base/win/Handles.h"

namespace Selvarine::Assistant {

HRESULT read_file_content(const std::wstring& path, DWORD attributes, std::string& bytes, std::size_t limit) {
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, attributes, nullptr));
    if (!file) return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return HRESULT_FROM_WIN32(GetLastError());
    if (size.QuadPart > 0x7FFFFFFF) return E_OUTOFMEMORY;
    if (static_cast<unsigned long long>(size.QuadPart) > limit) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), content.data() + done, static_cast<DWORD>(content.size() - done), &read, nullptr))
            return HRESULT_FROM_WIN32(GetLastError());
        if (read == 0) break;
        done += read;
    }
    content.resize(done);
    bytes = std::move(content);
    return S_OK;
}

HRESULT write_file_content(const std::wstring& path, const std::string& bytes, DWORD attributes) {
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, attributes, nullptr));
    if (!file) return HRESULT_FROM_WIN32(GetLastError());
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr))
            return HRESULT_FROM_WIN32(GetLastError());
        done += written;
    }
    return S_OK;
}

}  // namespace Selvarine::Assistant
