// The elevated program's folders below the user's own: administrators and the
// system only, at high integrity, and no planted link followed. Wine accepts a
// folder's descriptor (at creation and through SetSecurityInfo) but keeps none
// of it: it reads back the owner and the Unix mode bits (measured), and it makes
// no junctions. So these tests check the descriptor as given ("...AsGiven")
// and that both paths of making the folder succeed; the real protection is
// Windows's.
#include "base/win/Handles.h"
#include "base/win/PrivateFolder.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

using namespace Selvarine;
using namespace Selvarine::Testing;

namespace {

[[maybe_unused]] std::wstring descriptor_text(const std::wstring& path) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS)
        return L"(unreadable)";
    UniqueLocal descriptor(raw);
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            raw, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
            &text, nullptr))
        return L"(unconvertible)";
    UniqueLocalArray<wchar_t> owned(text);
    return text;
}

void expect_private(const std::wstring& text) {
    EXPECT_NE(text.find(L"O:BA"), std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(L"D:P"), std::wstring::npos) << "the access list is not protected from inheritance";
    EXPECT_NE(text.find(L"(A;OICI;FA;;;BA)"), std::wstring::npos);
    EXPECT_NE(text.find(L"(A;OICI;FA;;;SY)"), std::wstring::npos);
    EXPECT_EQ(text.find(L";;;WD)"), std::wstring::npos) << "everyone still has access";
    EXPECT_EQ(text.find(L";;;BU)"), std::wstring::npos) << "users still have access";
}

TEST(PrivateFolder, TheDescriptorAsGivenIsAdministratorsAndSystemOnlyAtHighIntegrity) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(private_folder_descriptor, SDDL_REVISION_1, &raw,
                                                                     nullptr));
    UniqueLocal descriptor(raw);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        raw, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
        &text, nullptr));
    UniqueLocalArray<wchar_t> owned(text);
    expect_private(text);

    // The label, read from the descriptor itself (Wine's text form leaves
    // labels out): mandatory, high, neither written nor read from below.
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(raw, &present, &sacl, &defaulted));
    ASSERT_TRUE(present && sacl);
    ASSERT_EQ(sacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(sacl, 0, &ace));
    const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(label->Mask,
              static_cast<ACCESS_MASK>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP));
    const auto* sid = reinterpret_cast<const SID*>(&label->SidStart);
    ASSERT_EQ(sid->SubAuthorityCount, 1);
    EXPECT_EQ(sid->SubAuthority[0], static_cast<DWORD>(SECURITY_MANDATORY_HIGH_RID));
}

TEST(PrivateFolder, ANewFolderAndOneTheUserMadeFirstAreBothTakenAsGiven) {
    TempFolder folder;
    const std::wstring made = folder.file(L"made");
    EXPECT_EQ(make_private_folder(made), S_OK);
    EXPECT_EQ(make_private_folder(made), S_OK) << "taking over the program's own folder again";

    const std::wstring planted = folder.file(L"planted");
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &raw, nullptr));
    UniqueLocal everyone(raw);
    SECURITY_ATTRIBUTES open_to_all{sizeof(open_to_all), raw, FALSE};
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), &open_to_all));
    EXPECT_EQ(make_private_folder(planted), S_OK);

    // A file where the folder should be is no folder of ours.
    const std::wstring file = folder.file(L"a-file");
    ASSERT_EQ(write_private_file(file, "x"), S_OK);
    EXPECT_EQ(make_private_folder(file), HRESULT_FROM_WIN32(ERROR_DIRECTORY));
}

TEST(PrivateFolder, AFileInItReplacesWhateverHadItsName) {
    TempFolder folder;
    const std::wstring path = folder.file(L"private");
    ASSERT_EQ(make_private_folder(path), S_OK);
    const std::wstring file = path + L"\\browser-host.url";
    ASSERT_EQ(write_private_file(file, "old"), S_OK);
    ASSERT_EQ(write_private_file(file, "http://127.0.0.1:1/token/\r\n"), S_OK);
    EXPECT_EQ(read_text_file(file), "http://127.0.0.1:1/token/\r\n");
}

// Wine's answer to a junction (a directory reparse point) planted where the
// program's folder goes; measured and said, whichever it is.
TEST(PrivateFolder, AJunctionInItsPlaceIsRefusedWhereTheSystemHasJunctions) {
    TempFolder folder;
    const std::wstring target = folder.file(L"elsewhere"), link = folder.file(L"junction");
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(link.c_str(), nullptr));
    UniqueHandle handle(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(handle);
    // A mount-point reparse buffer: tag, lengths, then the substitute and print names.
    const std::wstring substitute = L"\\??\\" + target;
    std::vector<BYTE> buffer(8 + 8 + (substitute.size() + 2) * sizeof(wchar_t), 0);
    auto* words = reinterpret_cast<WORD*>(buffer.data() + 8);
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    *reinterpret_cast<WORD*>(buffer.data() + 4) = static_cast<WORD>(buffer.size() - 8);
    words[0] = 0;                                                             // substitute offset
    words[1] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));        // substitute length
    words[2] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));  // print offset
    words[3] = 0;                                                             // print length
    memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    handle.reset();
    if (!made) GTEST_SKIP() << "this system makes no junctions (error " << GetLastError() << ")";
    ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(make_private_folder(link), HRESULT_FROM_WIN32(ERROR_REPARSE_TAG_INVALID));
    EXPECT_EQ(descriptor_text(target).find(L"S:(ML;"), std::wstring::npos) << "the junction was followed";
}

}  // namespace
