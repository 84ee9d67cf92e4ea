/*
 * Creates folders and files that only administrators and the system may open, in places where
 * other programs may have put something first. A new folder is created with its descriptor; an
 * existing one is checked, opened and given the same owner, access list and label through that
 * handle. Files are written under a name that is first deleted and then created anew. They get no
 * descriptor of their own, so they rely on inheriting from a folder prepared here.
 */
#include "base/win/PrivateFolder.h"

#include "base/win/Handles.h"
#include "base/win/Result.h"

#include <aclapi.h>
#include <sddl.h>

namespace Selvarine {

// P shuts out entries inherited from the parent folder, and OICI passes these entries on to the
// files and folders created inside.
const wchar_t private_folder_descriptor[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)S:(ML;OICI;NWNR;;;HI)";

namespace {

using UniqueDescriptor = UniqueResource<NullTraits<PSECURITY_DESCRIPTOR, HandleFree::local>>;

HRESULT private_descriptor(UniqueDescriptor& descriptor) {
    // The call allocates the descriptor with LocalAlloc, hence an owner that frees with LocalFree.
    RETURN_IF_WIN32_BOOL_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        private_folder_descriptor, SDDL_REVISION_1, descriptor.put(), nullptr));
    return S_OK;
}

// The entry itself, never what it points to.
HRESULT refuse_reparse_point(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error_result();
    // Tested before the directory bit because a junction carries both bits and would pass as a
    // folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return HRESULT_FROM_WIN32(ERROR_REPARSE_TAG_INVALID);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    return S_OK;
}

}  // namespace

HRESULT make_private_folder(const std::wstring& path) {
    UniqueDescriptor descriptor;
    RETURN_IF_FAILED(private_descriptor(descriptor));
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
    // The descriptor is applied as part of the creation, so the folder never exists with looser
    // access.
    if (CreateDirectoryW(path.c_str(), &security)) return refuse_reparse_point(path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return last_error_result();

    // There already: a folder of the user's, or something planted in its place.
    RETURN_IF_FAILED(refuse_reparse_point(path));
    // WRITE_DAC is needed for the access list, WRITE_OWNER for the owner and the label. Backup
    // semantics are required to open a directory at all, and the reparse flag opens a link itself
    // instead of its target.
    UniqueHandle folder(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return last_error_result();
    BY_HANDLE_FILE_INFORMATION information{};
    RETURN_IF_WIN32_BOOL_FALSE(GetFileInformationByHandle(folder.get(), &information));
    // The entry may have been exchanged between the check by path and the open. This check is on
    // the opened object, and the changes below go through the same handle.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return HRESULT_FROM_WIN32(ERROR_REPARSE_TAG_INVALID);

    BOOL present = FALSE, defaulted = FALSE;
    // These will point into descriptor's memory: they are not freed separately and are good only
    // while descriptor lives.
    PACL dacl = nullptr, sacl = nullptr;
    PSID owner = nullptr;
    RETURN_IF_WIN32_BOOL_FALSE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    RETURN_IF_WIN32_BOOL_FALSE(GetSecurityDescriptorSacl(descriptor.get(), &present, &sacl, &defaulted));
    RETURN_IF_WIN32_BOOL_FALSE(GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted));
    RETURN_IF_WIN32_ERROR(static_cast<LONG>(
        SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        owner, nullptr, dacl, nullptr)));
    // The label on its own: a system without integrity levels refuses it,
    // and the access list above still holds.
    const DWORD labelled =
        SetSecurityInfo(folder.get(), SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl);
    // A refused label does not fail the call; its code is left only as the last error, beside
    // S_OK.
    if (labelled != ERROR_SUCCESS) SetLastError(labelled);
    return S_OK;
}

HRESULT write_private_file(const std::wstring& path, const std::string& bytes) {
    // A link of that name goes away as a link; its target is not touched.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_error_result();
    // CREATE_NEW fails if the name has reappeared since the deletion, and share mode 0 keeps
    // others from opening the file while it is written.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return last_error_result();
    DWORD written = 0;
    RETURN_IF_WIN32_BOOL_FALSE(
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    return written == bytes.size() ? S_OK : E_FAIL;
}

}  // namespace Selvarine
