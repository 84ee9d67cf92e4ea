// The descriptive Windows name shown to the user, built from facts the
// system reports, so that every row of the naming rules is testable anywhere.
#pragma once

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

// Values as the Windows headers define them.
constexpr std::uint8_t nt_workstation = 1;  // VER_NT_WORKSTATION
constexpr std::uint16_t arch_x86 = 0;       // PROCESSOR_ARCHITECTURE_INTEL
constexpr std::uint16_t arch_ia64 = 6;      // PROCESSOR_ARCHITECTURE_IA64
constexpr std::uint16_t arch_x64 = 9;       // PROCESSOR_ARCHITECTURE_AMD64
constexpr std::uint16_t suite_enterprise = 0x0002;
constexpr std::uint16_t suite_datacenter = 0x0080;
constexpr std::uint16_t suite_personal = 0x0200;
constexpr std::uint16_t suite_blade = 0x0400;
constexpr std::uint16_t suite_storage_server = 0x2000;
constexpr std::uint16_t suite_compute_server = 0x4000;
constexpr std::uint16_t suite_home_server = 0x8000;

struct OsFacts {
    bool version_read = false;       // GetVersionExW succeeded
    bool file_version_read = false;  // kernel32's fixed version information was read
    bool platform_nt = true;
    unsigned major = 0, minor = 0, build = 0;  // from kernel32's product version
    std::uint8_t product_type = nt_workstation;
    std::uint16_t suite_mask = 0;
    bool server_r2 = false;  // GetSystemMetrics(SM_SERVERR2)
    std::uint16_t architecture = arch_x86;
    bool have_product_info = false;
    std::uint32_t product_info = 0;  // GetProductInfo's product type
    std::u16string service_pack;     // szCSDVersion
};

std::u16string windows_product_name(const OsFacts& facts);

// The "sysversion" answer: the product name, replaced by the bare name on
// Windows 10 and then on Windows 11.
std::u16string system_version_text(const std::u16string& product_name, bool is_windows10, bool is_windows11);

}  // namespace Selvarine::Assistant
