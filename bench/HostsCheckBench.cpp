// The hosts check of 10 bank host names over generated hosts files of
// several sizes and two shapes, against peers measured in the same run:
//   - the floor: one memchr pass counting the lines of the same bytes;
//   - with "regex", the earlier std::regex form (its pattern per name over its
//     held text), on a thread with a 512 MiB stack, since std::regex recurses
//     per character.
// The shapes: "list", the public blocking lists ("0.0.0.0 name" lines and
// little else), and "mixed", the same with section comments, trailing
// comments and runs of blank lines. Three of the bank's names are mapped near
// the end of every file.
// Natively it measures the portable scanner (HostsText: the load, which is the
// one pass, and 10 look-ups); on Windows (under Wine) also the whole checker,
// CheckFixHost's BeginCheck (reading the prefix's hosts file) and 10 Checks,
// beside a bare read of the same file.
// Every sample lasts at least 10 ms (a small file is handled several times in
// one sample, each time on a copy of its own made before the clock starts, as
// the checker hands over what it read); the measures take turns, the first of
// a round alternating (A B, B A, ...); each figure is the median of the rounds.
// With "count", one run of each native measure and nothing timed, for
// bench/run-hosts.sh's instruction counts (callgrind), which load on the
// machine does not move.
//   hosts_bench [rounds] [list|mixed|both] [lines ...] [regex] [count]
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
#include <cctype>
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

std::string generated_hosts_file(int lines, bool mixed) {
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
        if (mixed && kind < 2) {
            file += "\n# --- section " + std::to_string(written) + ": advertising and tracking servers ---\n";
            written += 2;
        } else if (mixed && kind < 4) {
            const int run = 3 + static_cast<int>(random() % 8);
            file.append(run, '\n');
            written += run;
        } else {
            file += "0.0.0.0 ";
            file += words[random() % 14];
            file += std::to_string(random() % (mixed ? 100000 : 1000));
            file += '.';
            file += words[random() % 14];
            file += tlds[random() % 8];
            if (mixed && kind < 20) file += " # seen " + std::to_string(random() % 9999);
            file += '\n';
            ++written;
        }
    }
    file += "\n# added by someone\n";
    for (int i = 0; i < mapped_bank_names; ++i) file += "10.66.0." + std::to_string(i + 1) + " " + bank_names[i] + "\n";
    file += "0.0.0.0 last.example\n";
    return file;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

// The two native measures, by name, so that an instruction counter can be
// pointed at them (the "count" argument: one run of each, nothing timed).
__attribute__((noinline)) bool floor_run(const std::string& bytes, std::size_t lines) {
    return memchr_lines(bytes) == lines;
}
__attribute__((noinline)) bool scanner_run(HostsText& text, std::string& bytes) {
    text.load(std::move(bytes));
    int mapped = 0;
    for (const char* name : bank_names) mapped += text.maps(name);
    return mapped == mapped_bank_names;
}

// One measure of the table: a run on a copy of the file of its own (when it
// takes one); false when its answer is wrong.
struct Measure {
    const char* name;
    bool takes_copy;
    std::function<bool(std::string& copy)> run;
    std::function<void()> before_sample;  // outside the clock
};

// A sample of `repeats` runs; milliseconds per run.
double sample_ms(const Measure& measure, const std::string& file, int repeats, bool& right) {
    if (measure.before_sample) measure.before_sample();
    std::vector<std::string> copies(measure.takes_copy ? repeats : 1, measure.takes_copy ? file : std::string());
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) right = measure.run(copies[measure.takes_copy ? i : 0]) && right;
    return ms_since(start) / repeats;
}

// Enough runs for a sample of at least 10 ms.
int repeats_for(const Measure& measure, const std::string& file, bool& right) {
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) fastest = std::min(fastest, sample_ms(measure, file, 1, right));
    return std::max(1, static_cast<int>(10.5 / std::max(fastest, 1e-4)) + 1);
}

void print_table_head() {
    std::printf("%-6s %9s %10s %7s %10s %10s %8s %8s %6s", "shape", "lines", "bytes", "repeats", "memchr_ms",
                "scanner_ms", "ratio", "rounds", "ns/ln");
#ifdef _WIN32
    std::printf(" %9s %10s %12s %12s", "read_ms", "checker_ms", "(chk-rd)/mc", "chk/(rd+mc)");
#endif
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    std::vector<bool> shapes;  // mixed or not
    std::vector<int> sizes;
    bool with_regex = false, count_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i == 1 && std::isdigit(static_cast<unsigned char>(argument[0]))) {
            rounds = std::max(1, std::atoi(argv[i]));
        } else if (argument == "list" || argument == "mixed" || argument == "both") {
            if (argument != "mixed") shapes.push_back(false);
            if (argument != "list") shapes.push_back(true);
        } else if (argument == "regex") {
            with_regex = true;
        } else if (argument == "count") {
            count_only = true;
        } else if (std::isdigit(static_cast<unsigned char>(argument[0]))) {
            sizes.push_back(std::max(100, std::atoi(argv[i])));
        } else {
            std::fprintf(stderr, "usage: hosts_bench [rounds] [list|mixed|both] [lines ...] [regex] [count]\n");
            return 2;
        }
    }
    if (shapes.empty()) shapes = {false, true};
    if (sizes.empty()) sizes = {2000, 20000, 200000, 2000000};

    std::printf(
        "peers: memchr = one pass of memchr counting the line feeds of the same bytes; scanner = HostsText "
        "load (the bytes moved in) and look-ups of %d bank names, %d mapped near the end\n",
        10, mapped_bank_names);
#ifdef _WIN32
    std::printf(
        "       read = a bare read of the prefix's hosts file (read_file_content); checker = CheckFixHost "
        "BeginCheck (its own read of the file) and 10 Checks\n");
#endif
    std::printf(
        "samples of at least 10 ms (repeats runs in one); %d rounds, the measures taking turns, the first "
        "alternating; medians; ratio = scanner_ms / memchr_ms, rounds = median of the rounds' ratios\n",
        rounds);
    print_table_head();

    bool all_right = true;
    for (const bool mixed : shapes) {
        for (const int size : sizes) {
            const std::string file = generated_hosts_file(size, mixed);
            const std::size_t lines = memchr_lines(file);
            HostsText text;  // one instance, as the checker's
            std::vector<Measure> measures = {
                {"memchr", true, [&](std::string& copy) { return floor_run(copy, lines); }, nullptr},
                // The text of the sample before is released outside the clock.
                {"scanner", true, [&](std::string& copy) { return scanner_run(text, copy); },
                 [&] { text = HostsText(); }},
            };
#ifdef _WIN32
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
            measures.push_back({"read", false,
                                [&](std::string&) {
                                    const WowRedirectScope scope{SystemFilesSide{}};
                                    std::string bytes;
                                    return SUCCEEDED(read_file_content(path, FILE_ATTRIBUTE_NORMAL, bytes)) &&
                                           bytes.size() == file.size();
                                },
                                nullptr});
            measures.push_back({"checker", false,
                                [&](std::string&) {
                                    if (checker.BeginCheck() != 2) return false;
                                    int mapped = 0;
                                    for (ConfigEntry& entry : entries) mapped += checker.Check(entry) == -2;
                                    return mapped == mapped_bank_names;
                                },
                                nullptr});
#endif
            if (count_only) {
                // One run of each native measure, for an instruction counter.
                std::string copy = file, other = file;
                const bool counted = floor_run(copy, lines) && scanner_run(text, other);
                std::printf("%s %d lines: %s\n", mixed ? "mixed" : "list", size, counted ? "counted" : "wrong");
                all_right = all_right && counted;
                continue;
            }
            std::vector<int> repeats;
            bool right = true;
            for (const Measure& measure : measures) repeats.push_back(repeats_for(measure, file, right));
            std::vector<std::vector<double>> times(measures.size());
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) {
                std::vector<double> now(measures.size());
                for (std::size_t k = 0; k < measures.size(); ++k) {
                    const std::size_t m = round % 2 ? measures.size() - 1 - k : k;
                    now[m] = sample_ms(measures[m], file, repeats[m], right);
                    times[m].push_back(now[m]);
                }
                ratios.push_back(now[1] / now[0]);
            }
            if (!right) {
                std::printf("wrong answers (%s, %d lines)\n", mixed ? "mixed" : "list", size);
                all_right = false;
                continue;
            }
            const double floor = median(times[0]), scanner = median(times[1]);
            std::printf("%-6s %9zu %10zu %7d %10.3f %10.3f %8.2f %8.2f %6.1f", mixed ? "mixed" : "list", lines,
                        file.size(), repeats[1], floor, scanner, scanner / floor, median(ratios),
                        scanner * 1e6 / static_cast<double>(lines));
#ifdef _WIN32
            const double read = median(times[2]), whole = median(times[3]);
            std::printf(" %9.3f %10.3f %12.2f %12.2f", read, whole, (whole - read) / floor, whole / (read + floor));
            {
                const WowRedirectScope scope{SystemFilesSide{}};
                (void)write_file_content(path, original, FILE_ATTRIBUTE_NORMAL);
            }
#endif
            std::printf("\n");
            std::fflush(stdout);

            if (with_regex) {
                // The earlier form over its held text, the whole file, once.
                const std::string held = "\n" + file + "\n";
                double regex_ms = -1;
                on_large_stack([&] {
                    const auto start = Clock::now();
                    int mapped = 0;
                    for (const char* name : bank_names) mapped += part_regex_maps(held, name);
                    regex_ms = mapped == mapped_bank_names ? ms_since(start) : -1;
                });
                std::printf("  earlier regex, 10 names, one run: %.1f ms; regex/scanner %.0f (target at least 100)\n",
                            regex_ms, regex_ms / scanner);
            }
        }
    }
    std::printf("goal: ratio at most 3 natively at every size and shape (1.8 under Wine)\n");
    return all_right ? 0 : 1;
}
