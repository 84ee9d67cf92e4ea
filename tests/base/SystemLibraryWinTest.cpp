// System libraries come from the system folder only, even when a library of
// the same name lies beside the program (the build puts a planted
// "winbrand.dll" into the test programs' folder).
#include "base/win/Handles.h"
#include "base/win/SystemLibrary.h"
#include "base/win/WinApplication.h"
#include "system/OsInfo.h"

#include <gtest/gtest.h>

#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif

using namespace Selvarine;

namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

TEST(SystemLibrary, APlantedLibraryBesideTheProgramIsNeverLoaded) {
    const std::wstring planted = executable_folder() + L"\\winbrand.dll";
    ASSERT_NE(GetFileAttributesW(planted.c_str()), INVALID_FILE_ATTRIBUTES) << "the build plants the library";

    // The startup restriction takes effect where the system offers it.
    EXPECT_TRUE(restrict_library_search());
    {
        UniqueModule by_name(LoadLibraryW(L"winbrand.dll"));
        if (by_name) {
            EXPECT_NE(lower(module_file_path(by_name.get())), lower(planted));
        }
    }
    {
        UniqueModule system(load_system_library(L"winbrand.dll"));
        if (system) {
            EXPECT_NE(lower(module_file_path(system.get())), lower(planted));
        }
    }
    EXPECT_FALSE(Assistant::IsWindows11()) << "the planted library answered";

    // The plant is real: asked for the program's folder, the loader finds it.
    UniqueModule beside(LoadLibraryExW(L"winbrand.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
    ASSERT_TRUE(beside);
    EXPECT_EQ(lower(module_file_path(beside.get())), lower(planted));
}

TEST(SystemLibrary, NoNameNoLibrary) {
    EXPECT_EQ(load_system_library(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(load_system_library(L""), nullptr);
}

}  // namespace
