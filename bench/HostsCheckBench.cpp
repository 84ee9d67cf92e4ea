// The hosts check of 10 bank host names over a generated 200,000-line hosts
// file in the shape of the public ad-blocking lists (mostly "0.0.0.0 name"
// lines, section comments, runs of blank lines, three of the bank's names
// mapped near the end), against two peers measured in the same run:
//   - the floor: one memchr pass counting the lines of the same bytes;
//   - the earlier std::regex form (its pattern per name over its held text),
//     on a thread with a 512 MiB stack, since std::regex recurses per
//     character.
// Natively it measures the portable scanner (HostsText: the load, which is
// the one pass, and 10 look-ups); on Windows (under Wine) also the whole
// checker, CheckFixHost's BeginCheck (reading the prefix's hosts file) and
// 10 Checks, beside a bare read of the same file.
//   hosts_bench [rounds [no-regex]]   prints "name milliseconds" (median of the rounds) and the ratios
#include "engine/HostsText.h"

#ifdef _WIN32
#include "base/win/FileContent.h"
#include "base/win/Handles.h"
#include "checkfix/CheckFixHost.h"
#include "checkfix/WowRedirectScope.h"
#include "config/ConfigDocument.h"
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace Selvarine::Assistant;

namespace {

const char* const bank_names[10] = {
    "www.chenglanbank.example",    "ebank.chenglanbank.example",  "pbank.chenglanbank.example",
    "cbank.chenglanbank.example",  "helper.chenglanbank.example", "cert.chenglanbank.example",
    "static.chenglanbank.example", "m.chenglanbank.example",      "api.chenglanbank.example",
    "cdn.chenglanbank.example",
};
constexpr int mapped_bank_names = 3;  // the first three, near the end

std::string generated_hosts_file(int lines) {
    std::mt19937 random(42);
    const char* const words[] = {"ads",   "track",  "pixel", "metrics", "banner",    "click", "stat",
                                 "count", "beacon", "promo", "adserv",  "telemetry", "log",   "cdn"};
    const char* const tlds[] = {".com", ".net", ".org", ".info", ".cn", ".ru", ".io", ".example"};
    std::string file =
        "# Title: a blocking list of the usual shape\n# Expires: 4 days\n#\n"
        "127.0.0.1 localhost\n127.0.0.1 localhost.localdomain\n::1 localhost\n\n";
    int written = 7;
    while (written < lines - 8) {
        const unsigned kind = random() % 1000;
        if (kind < 2) {
            file += "\n# --- section " + std::to_string(written) + ": advertising and tracking servers ---\n";
            written += 2;
        } else if (kind < 4) {
            const int run = 3 + static_cast<int>(random() % 8);
            file.append(run, '\n');
            written += run;
        } else {
            file += "0.0.0.0 ";
            file += words[random() % 14];
            file += std::to_string(random() % 100000);
            file += '.';
            file += words[random() % 14];
            file += tlds[random() % 8];
            if (kind < 20) file += " # seen " + std::to_string(random() % 9999);
            file += '\n';
            ++written;
        }
    }
    file += "\n# added by someone\n";
    for (int i = 0; i < mapped_bank_names; ++i) file += "10.66.0." + std::to_string(i + 1) + " " + bank_names[i] + "\n";
    file += "0.0.0.0 last.example\n";
    return file;
}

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

std::size_t memchr_lines(const std::string& bytes) {
    std::size_t lines = 0;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!found) break;
        ++lines;
        p = static_cast<const char*>(found) + 1;
    }
    return lines;
}

// The earlier check of one name over its held text.
bool part_regex_maps(const std::string& held, const std::string& host) {
    std::string name;
    for (char c : host) name += c == '.' ? std::string("\\.") : std::string(1, c);
    const std::regex pattern("\\n[\\s\\d\\.]+" + name + "\\s*(\\n|#.+\\s\\n)",
                             std::regex::ECMAScript | std::regex::icase);
    return std::regex_search(held, pattern);
}

// Runs the work on a thread with a large stack.
void on_large_stack(const std::function<void()>& work) {
    constexpr std::size_t stack = 512u << 20;
#ifdef _WIN32
    struct Call {
        static DWORD WINAPI run(void* argument) {
            (*static_cast<const std::function<void()>*>(argument))();
            return 0;
        }
    };
    const Selvarine::UniqueHandle thread(CreateThread(nullptr, stack, &Call::run,
                                                      const_cast<std::function<void()>*>(&work),
                                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        std::printf("no thread with a %u MiB stack\n", static_cast<unsigned>(stack >> 20));
        std::exit(1);
    }
    WaitForSingleObject(thread.get(), INFINITE);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) != 0) {
        std::printf("no thread with a %u MiB stack\n", static_cast<unsigned>(stack >> 20));
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::string file = generated_hosts_file(200000);
    const std::size_t lines = memchr_lines(file);
    std::printf("hosts file: %zu lines, %zu bytes; %d bank names, %d of them mapped near the end\n", lines, file.size(),
                10, mapped_bank_names);

    // Rounds of: the floor; the scanner's load (the one pass) and 10
    // look-ups; each on the same bytes, one after the other, so that both see
    // the same machine. The bytes are handed over as the checker hands over
    // what it read: a copy made outside the clock, moved in.
    HostsText text;  // one instance, as the checker's
    std::vector<double> floor_times, scanner_times, load_times, lookup_times;
    bool right = true;
    for (int round = 0; round < rounds; ++round) {
        std::string copy = file;
        auto start = std::chrono::steady_clock::now();
        right = right && memchr_lines(file) == lines;
        auto stop = std::chrono::steady_clock::now();
        floor_times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());

        start = std::chrono::steady_clock::now();
        text.load(std::move(copy));
        const auto loaded = std::chrono::steady_clock::now();
        int mapped = 0;
        for (const char* name : bank_names) mapped += text.maps(name);
        stop = std::chrono::steady_clock::now();
        right = right && mapped == mapped_bank_names;
        scanner_times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        load_times.push_back(std::chrono::duration<double, std::milli>(loaded - start).count());
        lookup_times.push_back(std::chrono::duration<double, std::milli>(stop - loaded).count());
    }
    if (!right) {
        std::printf("wrong answers\n");
        return 1;
    }
    const auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double floor = median(floor_times), scanner = median(scanner_times);
    const double load_only = median(load_times), lookups = median(lookup_times);
    // Each name on an exact pass of its own, for comparison (no index).
    const double exact_passes = median_ms(std::max(1, rounds / 4), [&] {
        int mapped = 0;
        for (const char* name : bank_names) mapped += hosts_text_maps(file, name);
        return mapped == mapped_bank_names;
    });

    // The earlier form over its held text, the whole file, once.
    const std::string held = "\n" + file + "\n";
    double regex_ms = -1;
    if (!(argc > 2 && std::string(argv[2]) == "no-regex"))
        on_large_stack([&] {
            regex_ms = median_ms(1, [&] {
                int mapped = 0;
                for (const char* name : bank_names) mapped += part_regex_maps(held, name);
                return mapped == mapped_bank_names;
            });
        });

    std::printf("memchr_line_count %.3f\n", floor);
    std::printf("scanner_load_and_10_checks %.3f\n", scanner);
    std::printf("  of which the load (one pass) %.3f, the 10 look-ups %.3f\n", load_only, lookups);
    std::printf("exact_pass_per_name_x10 %.3f\n", exact_passes);
    std::printf("part_regex_10_names %.3f (whole file, one run, on a thread with a 512 MiB stack)\n", regex_ms);
    std::printf("ratio scanner/memchr %.2f (target at most 3)\n", scanner / floor);
    std::printf("ratio regex/scanner %.0f (target at least 100)\n", regex_ms / scanner);

#ifdef _WIN32
    // The whole checker over the prefix's real hosts file.
    const std::wstring path = hosts_file_path();
    std::string original;
    {
        const WowRedirectScope scope{SystemFilesSide{}};
        if (FAILED(read_file_content(path, FILE_ATTRIBUTE_NORMAL, original)) ||
            FAILED(write_file_content(path, file, FILE_ATTRIBUTE_NORMAL))) {
            std::printf("cannot use the hosts file\n");
            return 1;
        }
    }
    std::vector<ConfigEntry> entries(10);
    for (int i = 0; i < 10; ++i) entries[i].text = bank_names[i];
    CheckFixHost checker;
    const double whole = median_ms(rounds, [&] {
        if (checker.BeginCheck() != 2) return false;
        int mapped = 0;
        for (ConfigEntry& entry : entries) mapped += checker.Check(entry) == -2;
        return mapped == mapped_bank_names;
    });
    const double read = median_ms(rounds, [&] {
        const WowRedirectScope scope{SystemFilesSide{}};
        std::string bytes;
        return SUCCEEDED(read_file_content(path, FILE_ATTRIBUTE_NORMAL, bytes)) && bytes.size() == file.size();
    });
    {
        const WowRedirectScope scope{SystemFilesSide{}};
        (void)write_file_content(path, original, FILE_ATTRIBUTE_NORMAL);
    }
    std::printf("checker_begincheck_and_10_checks %.3f\n", whole);
    std::printf("bare_read_of_the_file %.3f\n", read);
    std::printf("ratio checker/memchr %.2f; (checker - bare read)/memchr %.2f\n", whole / floor,
                (whole - read) / floor);
    std::printf("ratio regex/checker %.0f\n", regex_ms / whole);
#endif
    return 0;
}
