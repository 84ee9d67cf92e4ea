#include "checkfix/FileChecks.h"

#include "External/include/openssl/OpenSSLHelper.h"
#include "base/win/Handles.h"
#include "engine/FileConformance.h"
#include "system/ProcessUtilities.h"

#include <vector>

namespace Selvarine::Assistant {
namespace {

class WindowsFileProbe : public FileProbe {
public:
    explicit WindowsFileProbe(const std::wstring& path, HANDLE held = nullptr) : m_path(path), m_held(held) {}
    bool exists() override { return m_held || file_exists(m_path); }
    bool read_file_version(std::uint32_t& high, std::uint32_t& low) override {
        VS_FIXEDFILEINFO block{};
        if (!Assistant::read_file_version(m_path, &block)) return false;
        high = block.dwFileVersionMS;
        low = block.dwFileVersionLS;
        return true;
    }
    std::string digest_hex(int algorithm) override {
        return m_held ? file_digest_hex(m_held, algorithm) : file_digest_hex(m_path, algorithm);
    }

private:
    std::wstring m_path;
    HANDLE m_held;
};

const char* digest_name(int algorithm) {
    // The position is the algorithm number: 2 gives SHA1, while -1 and 5 give null and so an empty
    // digest.
    static const char* const names[] = {"MD4", "MD5", "SHA1", "SM3", "SHA256"};
    return algorithm >= 0 && algorithm < 5 ? names[algorithm] : nullptr;
}

}  // namespace

std::string file_digest_hex(HANDLE file, int algorithm) {
    const char* name = digest_name(algorithm);
    if (!name) return {};
    const LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
    // Read in pieces: the path comes from the registry or the configuration,
    // and a large file must not need its size in memory.
    Crypto::DigestStream digest(name);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return {};
        if (read == 0) break;
        digest.update(buffer.data(), read);
    }
    return digest.final_hex();
}

std::string file_digest_hex(const std::wstring& path, int algorithm) {
    if (!digest_name(algorithm)) return {};
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    return file_digest_hex(file.get(), algorithm);
}

std::int32_t check_file_conformance(const ConfigEntry& entry, const std::wstring& path) {
    WindowsFileProbe probe(path);
    // The probe argument selects the engine's overload, so this does not call itself.
    return check_file_conformance(entry, probe);
}

std::int32_t check_held_file_conformance(const ConfigEntry& entry, HANDLE held, const std::wstring& path) {
    WindowsFileProbe probe(path, held);
    return check_file_conformance(entry, probe);
}

}  // namespace Selvarine::Assistant
