/*
 * Appends a CRLF-ended line to a file that several processes may write, waiting while another has
 * it open.
 */
#include "tools/common/RecordFile.h"

#include "base/win/Handles.h"

#include <windows.h>

namespace Selvarine::Tools {

bool append_record_line(const std::wstring& path, const std::string& line) {
    const std::string text = line + "\r\n";
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Sharing only reads makes a second writer's open fail, so lines cannot mix; 200 tries 10
        // ms apart give it about two seconds.
        UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            DWORD written = 0;
            return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                   written == text.size();
        }
        Sleep(10);
    }
    return false;
}

}  // namespace Selvarine::Tools
