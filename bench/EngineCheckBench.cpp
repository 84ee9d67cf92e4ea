// A full check of a configuration of realistic size, in-process: 50 registry
// entries (DWORDs with and without masks, strings, bytes) and 10 controls,
// every one conforming, through the engine (the factory's checkers, run_check
// over the group, item_status over the items) against bare loops that make the
// same system calls with nothing around them: the registry group's reads with
// the same keys and values, and for the full check those reads with the
// controls' file tests (existence and version resource), which are most of
// the time on both sides. The engine's own figures are its overhead over
// those: the group ratio and the cost per entry.
//   engine_bench [rounds]     prints "name milliseconds" per measure (the median
//                             of the rounds, the measures taking turns, the
//                             first alternating), the ratio and the costs per entry
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"
#include "checkfix/CheckFix.h"
#include "config/ConfigDocument.h"
#include "engine/CheckRoutines.h"
#include "system/ProcessUtilities.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Assistant;

namespace {

constexpr int registry_entries = 50;
constexpr int controls = 10;
// The whole subtree under this key is deleted before and after a run, so nothing else may be kept
// there.
const wchar_t bench_key[] = L"Software\\Selvarine\\EngineBench";

// Gives up at the first failing round and returns -1, which no real timing can be. For an even
// count it takes the upper of the two middle times: with 50 rounds, index 25, the 26th smallest.
// rounds must be at least 1, since an empty list has no element to return; wmain sees to that.
double median_ms(int rounds, const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The number is i + 1 in twelve hex digits, so 9 ends in 00000000000A. The same i gives the same
// text each time, which is how prepare, bare_reads and clean_up reach the same keys without
// sharing a list.
std::wstring clsid_of(int i) {
    wchar_t text[64];
    swprintf(text, 64, L"{7A3B2C1D-0E0F-4A5B-8C9D-%012X}", i + 1);
    return text;
}

// The subkey is relative to HKEY_CURRENT_USER, without the "HKCU\" prefix that the matching
// entry's text carries.
struct RegistryRead {
    std::wstring subkey, name;
};

// The configuration, and the prefix made to conform to it.
void prepare(ConfigDocument& document, std::vector<RegistryRead>& reads, const std::wstring& dll) {
    // Clears what an interrupted run may have left. The result is ignored because the key is
    // normally absent.
    SHDeleteKeyW(HKEY_CURRENT_USER, bench_key);
    ConfigGroup group{"registry", {}};
    for (int i = 0; i < registry_entries; ++i) {
        // Ten entries share each of five keys: entry 7 becomes Value7 under Group2.
        const std::wstring subkey = std::wstring(bench_key) + L"\\Group" + std::to_wstring(i % 5);
        const std::wstring name = L"Value" + std::to_wstring(i);
        RegKey key;
        // Opens the key if an earlier entry already made it. Results are not tested while
        // preparing; the trial pass in wmain fails if a value cannot be read back.
        RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
        ConfigEntry entry;
        entry.text = "HKCU\\" + wide_to_utf8(subkey);
        entry.attributes.set("name", wide_to_utf8(name));
        // Over 50 entries this gives 26 DWORDs, 13 of them masked, 12 strings and 12 byte values.
        switch (i % 4) {
        case 0:
        case 1: {  // a DWORD, every other one with a mask
            // Entry 5 stores 261 and expects "261", while its mask of 255 covers only the low
            // byte, 5.
            const DWORD value = 0x100 + i;
            RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
            entry.attributes.set("type", "reg_dword");
            entry.attributes.set("value", std::to_string(value));
            if (i % 4 == 1) entry.attributes.set("mask", "255");
            break;
        }
        case 2: {
            const std::wstring text = L"https://ebank.example/setting/" + std::to_wstring(i);
            // The size is in bytes and counts the terminating null: entry 2 has 31 characters, so
            // (31 + 1) * 2 = 64.
            RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2));
            entry.attributes.set("type", "reg_sz");
            entry.attributes.set("value", wide_to_utf8(text));
            break;
        }
        default: {
            const BYTE bytes[] = {0x46, 0x00, 0x00, 0x00, static_cast<BYTE>(i), 0x00, 0x00, 0x00};
            RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY, bytes, sizeof(bytes));
            entry.attributes.set("type", "reg_binary");
            char hex[32];
            // Must spell the same eight bytes as the array above, with i as the fifth: entry 11
            // gives 460000000B000000.
            std::snprintf(hex, sizeof(hex), "46000000%02X000000", i);
            entry.attributes.set("value", hex);
            break;
        }
        }
        group.entries.push_back(entry);
        // Pushed in step with the entry, so the bare loop visits the same values in the same order
        // as the group lists them.
        reads.push_back({subkey, name});
    }
    document.groups.push_back(group);

    for (int i = 0; i < controls; ++i) {
        const std::wstring server = L"Software\\Classes\\CLSID\\" + clsid_of(i) + L"\\InprocServer32";
        // Written to the machine's classes, which bare_reads then sees through the merged
        // HKEY_CLASSES_ROOT view. All the controls name the same DLL, and the null value name sets
        // the key's default value.
        SHSetValueW(HKEY_LOCAL_MACHINE, server.c_str(), nullptr, REG_SZ, dll.c_str(),
                    static_cast<DWORD>((dll.size() + 1) * 2));
        ConfigItem item;
        ConfigEntry detect;
        detect.text = wide_to_utf8(clsid_of(i));
        detect.attributes.set("dtype", "clsid");
        detect.attributes.set("version", ">=6.0");
        item.detects.push_back(detect);
        document.items.push_back(item);
    }
}

// Every return from wmain after prepare must come through here, or the test classes stay
// registered on the machine.
void clean_up() {
    SHDeleteKeyW(HKEY_CURRENT_USER, bench_key);
    for (int i = 0; i < controls; ++i)
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + clsid_of(i)).c_str());
}

bool bare_group_reads(const std::vector<RegistryRead>& reads) {
    BYTE buffer[4096];
    // The registry-tools policy, then each entry's key and value.
    RegKey policy;
    // The result is ignored: the key may not exist, and the attempt to open it is part of the cost
    // being measured.
    RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0, KEY_READ,
                  policy.put());
    for (const RegistryRead& read : reads) {
        RegKey key;
        // Opened anew for each entry, even though ten entries share a key, so the loop makes 50
        // opens and 50 queries.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, read.subkey.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS)
            return false;
        // The query overwrites size with the length it found, so it is set afresh for each value.
        // Left at 4 after a DWORD, it would make the next string fail with ERROR_MORE_DATA.
        DWORD size = sizeof(buffer), type = 0;
        if (RegQueryValueExW(key.get(), read.name.c_str(), nullptr, &type, buffer, &size) != ERROR_SUCCESS)
            return false;
    }
    return true;
}

// The reads the checkers make, with nothing around them.
bool bare_reads(const std::vector<RegistryRead>& reads, bool with_files) {
    if (!bare_group_reads(reads)) return false;
    for (int i = 0; i < controls; ++i) {
        RegKey server;
        const std::wstring clsid = clsid_of(i);
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\InprocServer32").c_str(), 0, KEY_READ,
                          server.put()) != ERROR_SUCCESS)
            return false;
        wchar_t path[260];
        DWORD size = sizeof(path), type = 0;
        // The empty name reads the default value. The path can be used as a string because prepare
        // stored its terminating null; one that does not fit in 260 characters with it makes the
        // query fail.
        if (RegQueryValueExW(server.get(), L"", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS)
            return false;
        if (with_files) {
            VS_FIXEDFILEINFO version{};
            if (!file_exists(path) || !read_file_version(path, &version)) return false;
        }
        RegKey settings;
        // prepare does not create this key, so failing to open it is no error; only the attempt
        // counts.
        RegOpenKeyExW(HKEY_CURRENT_USER,
                      (L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + clsid).c_str(), 0, KEY_READ,
                      settings.put());
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 50;
    std::wstring folder = module_file_path(nullptr);
    folder = folder.substr(0, folder.rfind(L'\\'));
    const std::wstring dll = folder + L"\\TestControl.dll";
    if (!file_exists(dll)) {
        std::fprintf(stderr, "TestControl.dll is not beside the benchmark\n");
        return 2;
    }

    ConfigDocument document;
    std::vector<RegistryRead> reads;
    prepare(document, reads, dll);
    register_checkfix_checkers();
    const auto registry = get_checker("registry");
    const DetectFilter filter = windows_detect_filter();
    EntryList entries = entry_list(document.groups[0].entries);

    const auto engine_check = [&] {
        if (run_check(*registry, entries, false) != CHECK_OK) return false;
        for (const ConfigItem& item : document.items)
            if (item_status(item, filter) != CHECK_OK) return false;
        return true;
    };
    // One of each first, so that no measure pays for the first touches alone.
    const bool ok = engine_check() && bare_reads(reads, false) && bare_reads(reads, true);
    if (!ok) {
        std::fprintf(stderr, "the prepared configuration does not conform\n");
        clean_up();
        return 1;
    }
    struct Measure {
        const char* name;
        std::function<bool()> run;
    };
    const std::vector<Measure> measures = {
        {"engine_registry_group", [&] { return run_check(*registry, entries, false) == CHECK_OK; }},
        {"bare_registry_group_reads", [&] { return bare_group_reads(reads); }},
        {"engine_full_check", engine_check},
        {"bare_reads_and_file_versions", [&] { return bare_reads(reads, true); }},
    };
    std::vector<std::vector<double>> times(measures.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < measures.size(); ++k) {
            const std::size_t m = round % 2 ? measures.size() - 1 - k : k;
            const double taken = median_ms(1, measures[m].run);
            if (taken < 0) {
                std::fprintf(stderr, "%s failed\n", measures[m].name);
                clean_up();
                return 1;
            }
            times[m].push_back(taken);
        }
    }
    clean_up();
    std::vector<double> figures;
    for (std::vector<double>& t : times) {
        std::sort(t.begin(), t.end());
        figures.push_back(t[t.size() / 2]);
    }

    std::printf("configuration: %d registry entries, %d controls; median of %d rounds, the measures taking turns\n",
                registry_entries, controls, rounds);
    std::printf(
        "peers: bare_registry_group_reads = the policy key, then each entry's key opened and value read; "
        "bare_reads_and_file_versions = those, and for each control its CLSID key, the file's existence and "
        "version resource, its settings key\n");
    for (std::size_t m = 0; m < measures.size(); ++m) std::printf("%s %.3f ms\n", measures[m].name, figures[m]);
    std::printf("ratio engine_registry_group / bare_registry_group_reads = %.2f (the engine's own overhead)\n",
                figures[0] / figures[1]);
    std::printf("engine cost per registry entry: %.1f us (%.1f us with its reads)\n",
                (figures[0] - figures[1]) * 1000 / registry_entries, figures[0] * 1000 / registry_entries);
    std::printf(
        "engine cost per entry of the full check (%d entries and controls): %.1f us beyond the bare reads "
        "and file versions\n",
        registry_entries + controls, (figures[2] - figures[3]) * 1000 / (registry_entries + controls));
    return 0;
}
