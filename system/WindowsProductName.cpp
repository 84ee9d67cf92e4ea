#include "system/WindowsProductName.h"

#include <string>

namespace Selvarine::Assistant {
namespace {

// The texts begin with a space because they are appended directly to the name; an unlisted code
// adds nothing.
std::u16string edition_of_product(std::uint32_t product) {
    switch (product) {
    case 1:
        return u" 旗舰版";
    case 2:
        return u" 家庭普通版";
    case 3:
        return u" 家庭高级版";
    case 4:
        return u" 企业版";
    case 6:
        return u" 商用版";
    case 7:
        return u" Standard Edition";
    case 8:
        return u" 数据中心版";
    case 9:
        return u" Small Business Server";
    case 10:
        return u" 企业版";
    case 11:
        return u" 初级版";
    case 12:
        return u" Datacenter Edition (core installation)";
    case 13:
        return u" Standard Edition (core installation)";
    case 14:
        return u" Enterprise Edition (core installation)";
    case 15:
        return u" Enterprise Edition for Itanium-based Systems";
    case 17:
        return u" Web Server Edition";
    case 18:
        return u" Cluster Server Edition";
    case 25:
        return u" Small Business Server Premium Edition";
    case 48:
        return u" 专业版";
    default:
        return u"";
    }
}

// Names version 5.2, which the x64 edition of Windows XP shares with Server 2003. The first match
// wins, so the R2 flag outranks the suite bits.
std::u16string server_2003_name(const OsFacts& f) {
    const bool workstation = f.product_type == nt_workstation;
    std::u16string text;
    if (f.server_r2)
        text = u"Windows Server 2003 R2";
    else if (f.suite_mask & suite_storage_server)
        text = u"Windows Storage Server 2003";
    else if (f.suite_mask & suite_home_server)
        text = u"Windows Home Server";
    else if (workstation && f.architecture == arch_x64)
        text = u"Windows XP Professional x64 Edition";
    else
        text = u"Windows Server 2003";
    // The edition suffixes below are for servers only.
    if (workstation) return text;

    // An Itanium system with neither suite bit keeps the bare name; the other two branches fall
    // back to a Standard edition.
    if (f.architecture == arch_ia64) {
        if (f.suite_mask & suite_datacenter)
            text += u" Datacenter Edition for Itanium-based Systems";
        else if (f.suite_mask & suite_enterprise)
            text += u" Enterprise Edition for Itanium-based Systems";
    } else if (f.architecture == arch_x64) {
        // Datacenter is tested ahead of Enterprise, so it wins when both bits are set.
        if (f.suite_mask & suite_datacenter)
            text += u" Datacenter x64 Edition";
        else if (f.suite_mask & suite_enterprise)
            text += u" Enterprise x64 Edition";
        else
            text += u" Standard x64 Edition";
    } else {
        if (f.suite_mask & suite_compute_server)
            text += u" Compute Cluster Edition";
        else if (f.suite_mask & suite_datacenter)
            text += u" Datacenter Edition";
        else if (f.suite_mask & suite_enterprise)
            text += u" Enterprise Edition";
        else if (f.suite_mask & suite_blade)
            text += u" Web Edition";
        else
            text += u" Standard Edition";
    }
    return text;
}

// Windows 10 and 11 share version 10.0; their servers too.
std::u16string version_10_name(const OsFacts& f) {
    if (f.product_type == nt_workstation) return f.build >= 22000 ? u"Windows 11" : u"Windows 10";
    if (f.build >= 26100) return u"Windows Server 2025";
    if (f.build >= 20348) return u"Windows Server 2022";
    if (f.build >= 17763) return u"Windows Server 2019";
    return u"Windows Server 2016";
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at each position and the
// loop would not end.
std::u16string replace_all(std::u16string text, const std::u16string& what, const std::u16string& with) {
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Widens char by char, which is right for ASCII only; here it gets digits and punctuation.
std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::u16string windows_product_name(const OsFacts& f) {
    if (!f.version_read || !f.file_version_read) return u"Error";
    if (!f.platform_nt || f.major <= 4) return u"未知版本的Windows";

    const bool workstation = f.product_type == nt_workstation;
    std::u16string text = u"Microsoft ";
    if (f.major == 5 && f.minor == 0) {
        text += u"Windows 2000";
        if (workstation)
            text += u" 专业版";
        else if (f.suite_mask & suite_datacenter)
            text += u" 数据中心版";
        else if (f.suite_mask & suite_enterprise)
            text += u" 高级服务器版";
        else
            text += u" 服务器版";
    } else if (f.major == 5 && f.minor == 1) {
        text += u"Windows XP ";
        text += (f.suite_mask & suite_personal) ? u" 家庭版" : u" 专业版";
    } else if (f.major == 5 && f.minor == 2) {
        text += server_2003_name(f);
    } else if (f.major == 6) {
        switch (f.minor) {
        case 0:
            text += workstation ? u"Windows Vista" : u"Windows Server 2008";
            break;
        case 1:
            text += workstation ? u"Windows 7" : u"Windows Server 2008 R2";
            break;
        case 2:
            text += workstation ? u"Windows 8" : u"Windows Server 2012";
            break;
        case 3:
            text += workstation ? u"Windows 8.1" : u"Windows Server 2012 R2";
            break;
        default:
            break;
        }
        if (f.have_product_info) text += edition_of_product(f.product_info);
    } else if (f.major == 10 && f.minor == 0) {
        // Beyond the table of names: named by kernel32's own build, so that
        // a system whose registry does not say which it is still reads right.
        text += version_10_name(f);
    }

    if (!f.service_pack.empty()) text += u" " + replace_all(f.service_pack, u"Service Pack ", u"SP");
    text += ascii(" (build " + std::to_string(f.build) + ")");
    if (f.major >= 6) {
        if (f.architecture == arch_x64)
            text += u" 64位";
        else if (f.architecture == arch_x86)
            text += u" 32位";
    }
    return text;
}

// Major version 10 has no branch in windows_product_name, so its text would hold no version name.
// The Windows 11 test comes last and so wins when both flags are set.
std::u16string system_version_text(const std::u16string& product_name, bool is_windows10, bool is_windows11) {
    std::u16string text = product_name;
    if (is_windows10) text = u"Windows 10";
    if (is_windows11) text = u"Windows 11";
    return text;
}

}  // namespace Selvarine::Assistant
