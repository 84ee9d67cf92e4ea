// A stand-in for the bank's installers and uninstallers. Every start appends
// its command line to the file named by SELVARINE_INSTALLER_RECORD (else
// "<own path>.record").
// It carries file version 2.1.0.0, so the control it registers is version 2.1;
// built as TestUpgradeInstaller it carries 7.1.0.0 (a control's upgrade).
//   install <clsid> [user]  copies itself into "<Program Files>\SelvarineDemo\<clsid>" as the
//                           control ("control.dll") and its uninstaller ("uninst.exe"),
//                           registers the control class machine-wide and an uninstall
//                           registration "SelvarineDemo<clsid>" (under HKCU with "user")
//                           whose UninstallString is "<uninst.exe>" uninstall <clsid>
//   uninstall <clsid> ...   removes the control class, the control file and both registrations
//   (anything else)         records and exits 0
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"
#include "tools/common/RecordFile.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>

namespace {

void record_start() {
    wchar_t record[MAX_PATH] = {};
    std::wstring path;
    if (GetEnvironmentVariableW(L"SELVARINE_INSTALLER_RECORD", record, MAX_PATH))
        path = record;
    else
        path = Selvarine::module_file_path(nullptr) + L".record";
    Selvarine::Tools::append_record_line(path, Selvarine::wide_to_utf8(GetCommandLineW()));
}

std::wstring demo_folder(const std::wstring& clsid) {
    wchar_t program_files[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, program_files);
    return std::wstring(program_files) + L"\\SelvarineDemo\\" + clsid;
}

std::wstring registration_key(const std::wstring& clsid) {
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SelvarineDemo" + clsid;
}

bool set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    return SHSetValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

int install(const std::wstring& clsid, bool per_user) {
    const std::wstring folder = demo_folder(clsid);
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const std::wstring self = Selvarine::module_file_path(nullptr);
    const std::wstring control = folder + L"\\control.dll", uninstaller = folder + L"\\uninst.exe";
    if (!CopyFileW(self.c_str(), control.c_str(), FALSE) || !CopyFileW(self.c_str(), uninstaller.c_str(), FALSE))
        return 2;
    if (!set_text(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\" + clsid + L"\\InprocServer32", nullptr, control))
        return 3;
    const std::wstring command = L"\"" + uninstaller + L"\" uninstall " + clsid;
    if (!set_text(per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, registration_key(clsid), L"UninstallString",
                  command))
        return 4;
    return 0;
}

int uninstall(const std::wstring& clsid) {
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + clsid).c_str());
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, registration_key(clsid).c_str());
    SHDeleteKeyW(HKEY_CURRENT_USER, registration_key(clsid).c_str());
    DeleteFileW((demo_folder(clsid) + L"\\control.dll").c_str());
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    record_start();
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    int code = 0;
    if (count >= 3 && std::wstring(arguments[1]) == L"install")
        code = install(arguments[2], count >= 4 && std::wstring(arguments[3]) == L"user");
    else if (count >= 3 && std::wstring(arguments[1]) == L"uninstall")
        code = uninstall(arguments[2]);
    LocalFree(arguments);
    return code;
}
