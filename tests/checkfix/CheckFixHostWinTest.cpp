// CheckFixHost against the real hosts file of the test prefix (32-bit, and
// the 64-bit one with redirection off), the folder Windows takes from the
// TCP/IP parameters, an unreadable file and a failed write. Every test puts
// the prefix's hosts file and DataBasePath back as they were.
#include "base/win/FileContent.h"
#include "base/win/Handles.h"
#include "checkfix/CheckFix.h"
#include "checkfix/CheckFixHost.h"
#include "checkfix/WowRedirectScope.h"
#include "config/ConfigDocument.h"
#include "engine/CheckRoutines.h"
#include "engine/CheckerFactory.h"
#include "system/OsInfo.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <optional>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

const wchar_t tcpip_parameters[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

bool expect_64bit_windows() {
    const char* value = std::getenv("SELVARINE_EXPECT_64BIT");
    return value && std::string(value) == "1";
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH];
    return std::wstring(buffer, GetSystemDirectoryW(buffer, MAX_PATH));
}

std::optional<std::string> read_system_file(const std::wstring& path) {
    const WowRedirectScope scope{SystemFilesSide{}};
    std::string bytes;
    if (FAILED(read_file_content(path, FILE_ATTRIBUTE_NORMAL, bytes))) return std::nullopt;
    return bytes;
}

void write_system_file(const std::wstring& path, const std::string& bytes) {
    const WowRedirectScope scope{SystemFilesSide{}};
    ASSERT_TRUE(SUCCEEDED(write_file_content(path, bytes, FILE_ATTRIBUTE_NORMAL))) << testing::PrintToString(path);
}

// The prefix's hosts file, put back as it was at the end.
class HostsFileKeeper {
public:
    HostsFileKeeper() : m_path(hosts_file_path()), m_bytes(read_system_file(m_path)) {}
    ~HostsFileKeeper() {
        if (m_bytes) write_system_file(m_path, *m_bytes);
    }
    const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
    std::optional<std::string> m_bytes;
};

// DataBasePath of the TCP/IP parameters, put back (or removed) at the end.
class DataBasePathKeeper {
public:
    DataBasePathKeeper() {
        RegKey key;
        if (open(key)) {
            DWORD size = 0;
            if (RegQueryValueExW(key.get(), L"DataBasePath", nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
                m_bytes.emplace(size, '\0');
                RegQueryValueExW(key.get(), L"DataBasePath", nullptr, &m_type, reinterpret_cast<BYTE*>(m_bytes->data()),
                                 &size);
            }
        }
    }
    ~DataBasePathKeeper() {
        RegKey key;
        if (!open(key)) return;
        if (m_bytes)
            RegSetValueExW(key.get(), L"DataBasePath", 0, m_type, reinterpret_cast<const BYTE*>(m_bytes->data()),
                           static_cast<DWORD>(m_bytes->size()));
        else
            RegDeleteValueW(key.get(), L"DataBasePath");
    }
    void set(const std::wstring& value) const {
        RegKey key;
        ASSERT_TRUE(open(key));
        ASSERT_EQ(
            RegSetValueExW(key.get(), L"DataBasePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }

private:
    static bool open(RegKey& key) {
        return RegCreateKeyExW(HKEY_LOCAL_MACHINE, tcpip_parameters, 0, nullptr, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE | (IsWow64() ? KEY_WOW64_64KEY : 0), nullptr, key.put(),
                               nullptr) == ERROR_SUCCESS;
    }
    DWORD m_type = REG_NONE;
    std::optional<std::string> m_bytes;
};

ConfigGroup host_group(std::initializer_list<const char*> names) {
    ConfigGroup group;
    group.name = "host";
    for (const char* name : names) {
        ConfigEntry e;
        e.text = name;
        group.entries.push_back(e);
    }
    return group;
}

std::vector<ConfigEntry*> entries_of(ConfigGroup& group) {
    std::vector<ConfigEntry*> list;
    for (ConfigEntry& e : group.entries) list.push_back(&e);
    return list;
}

// Files whose names GetTempFileNameW gives the writes beside the hosts file.
int leftover_files(const std::wstring& folder) {
    const WowRedirectScope scope{SystemFilesSide{}};
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\hst*.tmp").c_str(), &data));
    if (!find) return 0;
    int count = 1;
    while (FindNextFileW(find.get(), &data)) ++count;
    return count;
}

std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

TEST(HostsFile, ThePathIsTheSystemsOwn) {
    EXPECT_EQ(IsWow64(), expect_64bit_windows());
    EXPECT_EQ(lower(hosts_file_path()), lower(system_folder() + L"\\drivers\\etc\\hosts"));
    // A per-user "windir" or "SystemRoot" in the environment does not move it.
    const std::wstring before = hosts_file_path();
    SetEnvironmentVariableW(L"windir", L"C:\\users\\public");
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\users\\public");
    EXPECT_EQ(hosts_file_path(), before);
    SetEnvironmentVariableW(L"windir", L"C:\\windows");
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\windows");
}

TEST(HostsFile, CheckAndFixTheRealFileThroughTheFactory) {
    HostsFileKeeper keeper;
    const std::string file =
        "# hosts of the test\r\n127.0.0.1 localhost\r\n"
        "1.2.3.4 a.example www.bank.example\r\n"
        "::1 WWW.BANK.EXAMPLE #x\r\n"
        "10.0.0.1 pay.bank.example\r\n";
    write_system_file(keeper.path(), file);
    const std::shared_ptr<ICheckFix> checker = get_checker("host");
    ASSERT_NE(dynamic_cast<CheckFixHost*>(checker.get()), nullptr);

    ConfigGroup group = host_group({"www.bank.example", "login.bank.example", "pay.bank.example."});
    EXPECT_EQ(run_check(*checker, entries_of(group), false), CHECK_FAILED);
    EXPECT_EQ(group.entries[0].status, CHECK_FAILED);
    EXPECT_EQ(group.entries[1].status, CHECK_OK);
    EXPECT_EQ(group.entries[2].status, CHECK_FAILED);
    EXPECT_EQ(run_fix(*checker, entries_of(group)), CHECK_OK);
    EXPECT_EQ(read_system_file(keeper.path()), "# hosts of the test\r\n127.0.0.1 localhost\r\n1.2.3.4 a.example\r\n");
    EXPECT_EQ(run_check(*checker, entries_of(group), false), CHECK_OK);
    EXPECT_EQ(leftover_files(folder_of(keeper.path())), 0);
}

TEST(HostsFile, TheSixtyFourBitFileWithRedirectionOff) {
    if (!expect_64bit_windows()) GTEST_SKIP() << "a 32-bit prefix has one system folder";
    HostsFileKeeper keeper;
    // The 64-bit system's own folder, as a 32-bit program names it.
    wchar_t windows[MAX_PATH];
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring native = std::wstring(windows) + L"\\Sysnative\\drivers\\etc\\hosts";
    {
        std::string bytes;
        ASSERT_TRUE(SUCCEEDED(write_file_content(native, "127.0.0.1 www.bank.example\n", FILE_ATTRIBUTE_NORMAL)));
    }
    CheckFixHost checker;
    ConfigGroup group = host_group({"www.bank.example"});
    EXPECT_EQ(run_check(checker, entries_of(group), false), CHECK_FAILED);
    EXPECT_EQ(run_fix(checker, entries_of(group)), CHECK_OK);
    std::string bytes;
    ASSERT_TRUE(SUCCEEDED(read_file_content(native, FILE_ATTRIBUTE_NORMAL, bytes)));
    EXPECT_EQ(bytes, "");
}

TEST(HostsFile, DataBasePathNamesTheFolderWindowsUses) {
    HostsFileKeeper keeper;
    DataBasePathKeeper path_keeper;
    wchar_t windows[MAX_PATH];
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring moved = std::wstring(windows) + L"\\selvarine-hosts-test";
    CreateDirectoryW(moved.c_str(), nullptr);
    write_system_file(moved + L"\\hosts", "1.2.3.4 www.bank.example\n");

    path_keeper.set(L"%SystemRoot%\\selvarine-hosts-test");
    EXPECT_EQ(lower(hosts_file_path()), lower(moved + L"\\hosts"));
    CheckFixHost checker;
    ConfigGroup group = host_group({"www.bank.example"});
    EXPECT_EQ(run_check(checker, entries_of(group), false), CHECK_FAILED);
    EXPECT_EQ(run_fix(checker, entries_of(group)), CHECK_OK);
    EXPECT_EQ(read_system_file(moved + L"\\hosts"), "");

    // Expanded with the system's values, in any letter case, whatever the environment says.
    SetEnvironmentVariableW(L"windir", L"C:\\users\\public");
    path_keeper.set(L"%WINDIR%\\selvarine-hosts-test\\");
    EXPECT_EQ(lower(hosts_file_path()), lower(moved + L"\\hosts"));
    SetEnvironmentVariableW(L"windir", windows);
    // A variable the system does not define, or a relative path: the default folder.
    path_keeper.set(L"%USERPROFILE%\\etc");
    EXPECT_EQ(lower(hosts_file_path()), lower(system_folder() + L"\\drivers\\etc\\hosts"));
    path_keeper.set(L"etc");
    EXPECT_EQ(lower(hosts_file_path()), lower(system_folder() + L"\\drivers\\etc\\hosts"));

    // A folder without a hosts file fails the check run.
    DeleteFileW((moved + L"\\hosts").c_str());
    path_keeper.set(L"%SystemRoot%\\selvarine-hosts-test");
    EXPECT_EQ(run_check(checker, entries_of(group), false), CHECK_FAILED);
    EXPECT_FALSE(checker.held_text().loaded());
    RemoveDirectoryW(moved.c_str());
}

TEST(HostsFile, AnUnreadableFileFailsTheCheckRunAndIsNeverWritten) {
    HostsFileKeeper keeper;
    write_system_file(keeper.path(), "1.2.3.4 www.bank.example\n");
    CheckFixHost checker;
    ConfigGroup group = host_group({"www.bank.example"});
    ASSERT_EQ(checker.BeginCheck(), CHECK_OK);
    {
        // Another program holds the file with no sharing.
        const WowRedirectScope scope{SystemFilesSide{}};
        UniqueHandle locked(
            CreateFileW(keeper.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked.valid());
        EXPECT_EQ(run_check(checker, entries_of(group), false), CHECK_FAILED);
        EXPECT_EQ(group.entries[0].status, CHECK_UNTESTED);  // the run ended before any entry
        EXPECT_FALSE(checker.held_text().loaded());          // nothing stale is held
        // A fix now has no text: it loads the file, fails, and writes nothing.
        EXPECT_EQ(run_fix(checker, entries_of(group)), CHECK_FAILED);
    }
    EXPECT_EQ(read_system_file(keeper.path()), "1.2.3.4 www.bank.example\n");
    // Once readable, a fix without a check loads it first and repairs it.
    CheckFixHost fresh;
    EXPECT_EQ(run_fix(fresh, entries_of(group)), CHECK_OK);
    EXPECT_EQ(read_system_file(keeper.path()), "");
}

TEST(HostsFile, AFailedWriteLeavesTheOldFileWhole) {
    HostsFileKeeper keeper;
    const std::string file = "# keep\n127.0.0.1 www.bank.example\n0.0.0.0 ads.example\n";
    write_system_file(keeper.path(), file);
    CheckFixHost checker;
    ConfigGroup group = host_group({"www.bank.example"});
    ASSERT_EQ(run_check(checker, entries_of(group), false), CHECK_FAILED);
    {
        const WowRedirectScope scope{SystemFilesSide{}};
        UniqueHandle locked(CreateFileW(keeper.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked.valid());
        EXPECT_EQ(run_fix(checker, entries_of(group)), CHECK_FAILED);
    }
    EXPECT_EQ(read_system_file(keeper.path()), file);
    EXPECT_EQ(leftover_files(folder_of(keeper.path())), 0);
    // The held text has the repair: the next fix run writes it.
    EXPECT_EQ(checker.Check(group.entries[0]), CHECK_OK);
    EXPECT_EQ(checker.BeginFix(), CHECK_OK);
    EXPECT_EQ(checker.EndFix(), CHECK_OK);
    EXPECT_EQ(read_system_file(keeper.path()), "# keep\n0.0.0.0 ads.example\n");
}

TEST(HostsFile, ReplacingWritesBesideTheFileAndLeavesNothingElse) {
    HostsFileKeeper keeper;
    write_system_file(keeper.path(), "127.0.0.1 www.bank.example\n# end\n");
    const WowRedirectScope scope{SystemFilesSide{}};
    ASSERT_TRUE(SUCCEEDED(replace_file_content(keeper.path(), "# end\n")));
    EXPECT_EQ(read_system_file(keeper.path()), "# end\n");
    EXPECT_EQ(leftover_files(folder_of(keeper.path())), 0);
    // (ReplaceFileW keeps the replaced file's access list and attributes on
    // Windows; Wine 8 moves the new file over it and keeps neither.)
}

// The files of a folder by name, with their sizes.
std::map<std::wstring, ULONGLONG> files_in(const std::wstring& folder) {
    std::map<std::wstring, ULONGLONG> files;
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return files;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files[data.cFileName] = ULONGLONG{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    } while (FindNextFileW(find.get(), &data));
    return files;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool is_system_temporary_name(const std::wstring& name) {
    const std::wstring lowered = lower(name);
    return lowered.size() > 6 && lowered.compare(0, 2, L"rf") == 0 &&
           lowered.compare(lowered.size() - 4, 4, L".tmp") == 0;
}

// The replacement of a file that another program holds, in a folder of the
// test's own: the file stays whole, the program's own temporary file goes, and
// files that merely look like temporary ones (of the program's prefix and of
// the system's) are never touched. What the system's ReplaceFileW leaves
// beside the file is printed: under Wine its own empty "rf*.tmp".
TEST(FileReplacement, AFailedReplacementRemovesOnlyItsOwnTemporaryFile) {
    wchar_t temporary[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
    const std::wstring folder =
        std::wstring(temporary) + L"selvarine-replace-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring target = folder + L"\\hosts";
    const std::string others = "another program's file\n";
    for (const wchar_t* name : {L"\\rfFFFF.tmp", L"\\hstFFFF.tmp", L"\\hst1.tmp"})
        ASSERT_TRUE(SUCCEEDED(write_file_content(folder + name, others, FILE_ATTRIBUTE_NORMAL)));

    struct Case {
        const char* what;
        DWORD holder_sharing;  // how another program holds the file; none when ~0
        DWORD attributes;
    };
    const Case cases[] = {
        {"held with no sharing", 0, FILE_ATTRIBUTE_NORMAL},
        {"held, readable and writable but not movable", FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_ATTRIBUTE_NORMAL},
        {"read-only", ~DWORD{0}, FILE_ATTRIBUTE_READONLY},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SUCCEEDED(write_file_content(target, "old\n", FILE_ATTRIBUTE_NORMAL))) << c.what;
        ASSERT_TRUE(SetFileAttributesW(target.c_str(), c.attributes)) << c.what;
        const auto before = files_in(folder);
        HRESULT replaced = S_OK;
        {
            UniqueHandle holder;
            if (c.holder_sharing != ~DWORD{0}) {
                holder.reset(
                    CreateFileW(target.c_str(), GENERIC_READ, c.holder_sharing, nullptr, OPEN_EXISTING, 0, nullptr));
                ASSERT_TRUE(holder.valid()) << c.what;
            }
            replaced = replace_file_content(target, "new\n");
        }
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_TRUE(FAILED(replaced)) << c.what;
        std::string bytes;
        EXPECT_TRUE(SUCCEEDED(read_file_content(target, FILE_ATTRIBUTE_NORMAL, bytes))) << c.what;
        EXPECT_EQ(bytes, "old\n") << c.what;
        const auto after = files_in(folder);
        for (const auto& [name, size] : before) {
            const auto kept = after.find(name);
            EXPECT_TRUE(kept != after.end() && kept->second == size) << c.what << ": " << narrow(name) << " went";
        }
        std::string left;
        for (const auto& [name, size] : after) {
            if (before.count(name)) continue;
            left += " " + narrow(name) + " (" + std::to_string(size) + " bytes)";
            // Nothing of the program's: only the system's own empty file may be new.
            EXPECT_TRUE(is_system_temporary_name(name) && size == 0) << c.what << ": " << narrow(name);
        }
        std::printf("%s: replacement failed with 0x%08lx; new beside the file:%s\n", c.what,
                    static_cast<unsigned long>(replaced), left.empty() ? " nothing" : left.c_str());
    }
    // Once the file is free the replacement succeeds, and still removes
    // nothing it did not make.
    const auto before = files_in(folder);
    EXPECT_TRUE(SUCCEEDED(replace_file_content(target, "new\n")));
    std::string bytes;
    EXPECT_TRUE(SUCCEEDED(read_file_content(target, FILE_ATTRIBUTE_NORMAL, bytes)));
    EXPECT_EQ(bytes, "new\n");
    auto after = files_in(folder);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, size] : before) EXPECT_TRUE(after.count(name)) << narrow(name) << " went";
    for (const auto& [name, size] : after) DeleteFileW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    register_checkfix_checkers();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
