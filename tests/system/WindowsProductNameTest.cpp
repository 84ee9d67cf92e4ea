#include "system/WindowsProductName.h"

#include "base/ScriptValue.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;

namespace {

OsFacts facts(unsigned major, unsigned minor, unsigned build, std::uint16_t arch = arch_x86,
              std::uint8_t type = nt_workstation, std::uint16_t suites = 0) {
    OsFacts f;
    f.version_read = f.file_version_read = true;
    f.major = major;
    f.minor = minor;
    f.build = build;
    f.architecture = arch;
    f.product_type = type;
    f.suite_mask = suites;
    return f;
}

OsFacts with_product(OsFacts f, std::uint32_t product) {
    f.have_product_info = true;
    f.product_info = product;
    return f;
}

OsFacts with_sp(OsFacts f, const char16_t* sp) {
    f.service_pack = sp;
    return f;
}

OsFacts with_r2(OsFacts f) {
    f.server_r2 = true;
    return f;
}

constexpr std::uint8_t server = 3;  // VER_NT_SERVER

}  // namespace

TEST(WindowsProductName, EveryVersionAndEditionRow) {
    struct Case {
        OsFacts facts;
        const char16_t* text;
    };
    const Case cases[] = {
        {with_sp(with_product(facts(6, 1, 7601, arch_x64), 1), u"Service Pack 1"),
         u"Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位"},
        {with_sp(facts(5, 1, 2600, arch_x86, nt_workstation, suite_personal), u"Service Pack 3"),
         u"Microsoft Windows XP  家庭版 SP3 (build 2600)"},
        {facts(5, 1, 2600), u"Microsoft Windows XP  专业版 (build 2600)"},
        {with_r2(facts(5, 2, 3790, arch_x86, server, suite_enterprise)),
         u"Microsoft Windows Server 2003 R2 Enterprise Edition (build 3790)"},
        {facts(5, 2, 3790, arch_x86, server, 0), u"Microsoft Windows Server 2003 Standard Edition (build 3790)"},
        {facts(5, 2, 3790, arch_x86, server, suite_blade), u"Microsoft Windows Server 2003 Web Edition (build 3790)"},
        {facts(5, 2, 3790, arch_x86, server, suite_compute_server | suite_datacenter),
         u"Microsoft Windows Server 2003 Compute Cluster Edition (build 3790)"},
        {facts(5, 2, 3790, arch_x64, server, suite_datacenter),
         u"Microsoft Windows Server 2003 Datacenter x64 Edition (build 3790)"},
        {facts(5, 2, 3790, arch_x64, server, 0), u"Microsoft Windows Server 2003 Standard x64 Edition (build 3790)"},
        {facts(5, 2, 3790, arch_ia64, server, suite_enterprise),
         u"Microsoft Windows Server 2003 Enterprise Edition for Itanium-based Systems (build 3790)"},
        {facts(5, 2, 3790, arch_x64, nt_workstation), u"Microsoft Windows XP Professional x64 Edition (build 3790)"},
        {facts(5, 2, 3790, arch_x86, server, suite_storage_server),
         u"Microsoft Windows Storage Server 2003 Standard Edition (build 3790)"},
        {facts(5, 2, 3790, arch_x86, server, suite_home_server),
         u"Microsoft Windows Home Server Standard Edition (build 3790)"},
        {facts(5, 0, 2195), u"Microsoft Windows 2000 专业版 (build 2195)"},
        {facts(5, 0, 2195, arch_x86, server, suite_datacenter), u"Microsoft Windows 2000 数据中心版 (build 2195)"},
        {facts(5, 0, 2195, arch_x86, server, suite_enterprise), u"Microsoft Windows 2000 高级服务器版 (build 2195)"},
        {facts(5, 0, 2195, arch_x86, server), u"Microsoft Windows 2000 服务器版 (build 2195)"},
        {with_product(facts(6, 0, 6002), 3), u"Microsoft Windows Vista 家庭高级版 (build 6002) 32位"},
        {with_product(facts(6, 0, 6001, arch_x64, server), 8),
         u"Microsoft Windows Server 2008 数据中心版 (build 6001) 64位"},
        {with_product(facts(6, 1, 7600, arch_x64, server), 7),
         u"Microsoft Windows Server 2008 R2 Standard Edition (build 7600) 64位"},
        {with_product(facts(6, 2, 9200), 48), u"Microsoft Windows 8 专业版 (build 9200) 32位"},
        {with_product(facts(6, 2, 9200, arch_x64, server), 12),
         u"Microsoft Windows Server 2012 Datacenter Edition (core installation) (build 9200) 64位"},
        // 8.1 reports 6.2 to programs without a newer manifest; kernel32's 6.3 decides.
        {with_product(facts(6, 3, 9600, arch_x64), 4), u"Microsoft Windows 8.1 企业版 (build 9600) 64位"},
        {with_product(facts(6, 3, 9600, arch_x64, server), 25),
         u"Microsoft Windows Server 2012 R2 Small Business Server Premium Edition (build 9600) 64位"},
        {with_product(facts(6, 4, 9841), 48), u"Microsoft  专业版 (build 9841) 32位"},
        {with_product(facts(6, 1, 7601), 99), u"Microsoft Windows 7 (build 7601) 32位"},
        {with_product(facts(6, 1, 7601, arch_ia64), 1), u"Microsoft Windows 7 旗舰版 (build 7601)"},
        {with_product(facts(10, 0, 19045, arch_x64), 48), u"Microsoft  (build 19045) 64位"},
        {facts(10, 0, 22631, arch_x86), u"Microsoft  (build 22631) 32位"},
        {facts(4, 0, 1381), u"未知版本的Windows"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8(windows_product_name(c.facts)), utf16_to_utf8(c.text));
    }
}

TEST(WindowsProductName, EditionTableAndServicePackRewrite) {
    const std::pair<std::uint32_t, const char16_t*> editions[] = {
        {1, u" 旗舰版"},
        {2, u" 家庭普通版"},
        {3, u" 家庭高级版"},
        {4, u" 企业版"},
        {6, u" 商用版"},
        {7, u" Standard Edition"},
        {8, u" 数据中心版"},
        {9, u" Small Business Server"},
        {10, u" 企业版"},
        {11, u" 初级版"},
        {12, u" Datacenter Edition (core installation)"},
        {13, u" Standard Edition (core installation)"},
        {14, u" Enterprise Edition (core installation)"},
        {15, u" Enterprise Edition for Itanium-based Systems"},
        {17, u" Web Server Edition"},
        {18, u" Cluster Server Edition"},
        {25, u" Small Business Server Premium Edition"},
        {48, u" 专业版"},
        {5, u""},
        {16, u""},
        {0, u""},
    };
    for (const auto& [product, edition] : editions) {
        EXPECT_EQ(utf16_to_utf8(windows_product_name(with_product(facts(6, 0, 6000), product))),
                  utf16_to_utf8(u"Microsoft Windows Vista" + std::u16string(edition) + u" (build 6000) 32位"))
            << product;
    }
    EXPECT_EQ(windows_product_name(with_sp(facts(5, 1, 2600), u"Service Pack 2, v.3244")),
              u"Microsoft Windows XP  专业版 SP2, v.3244 (build 2600)");
}

TEST(WindowsProductName, UnreadableFactsGiveError) {
    OsFacts f = facts(6, 1, 7601);
    f.file_version_read = false;
    EXPECT_EQ(windows_product_name(f), u"Error");
    f = facts(6, 1, 7601);
    f.version_read = false;
    EXPECT_EQ(windows_product_name(f), u"Error");
    f = facts(6, 1, 7601);
    f.platform_nt = false;
    EXPECT_EQ(windows_product_name(f), u"未知版本的Windows");
}

TEST(WindowsProductName, SystemVersionTextNamesWindows10And11Bare) {
    const std::u16string name = u"Microsoft  (build 22631) 64位";
    EXPECT_EQ(system_version_text(name, false, false), name);
    EXPECT_EQ(system_version_text(name, true, false), u"Windows 10");
    EXPECT_EQ(system_version_text(name, true, true), u"Windows 11");
    EXPECT_EQ(system_version_text(name, false, true), u"Windows 11");
}
