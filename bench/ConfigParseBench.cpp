// parse_config_text on a generated configuration of about 2 MB in the bank's
// shape (registry, host, dns and url groups, items with detect, installer and
// uninstaller entries, data keys), against raw pugixml in the same run:
//   - pugixml_load: the parse alone, with the same flags (the peer of the ratio);
//   - pugixml_walk: the parse and one pass over every element, its text and
//     its attributes (what any reader of the document must at least do).
//   config_bench [rounds]   prints "name milliseconds" (median of the rounds) and
//   the ratios, for two orders of the rounds (see main)
#include "config/ConfigDocument.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Selvarine::Assistant;

namespace {

std::string generated_config(std::size_t at_least) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated for the benchmark -->\n"
        "<checkitems base=\"https://helper.chenglanbank.example/helper/\" version=\"7\">\n"
        "  <appinfo name=\"ChenglanAssistant\" version=\"1.0.0\">\n"
        "    <detect type=\"file\" version=\"1.0.0\">%AppPath%\\ChenglanAssistant.exe</detect>\n"
        "    <installer md5=\"0123456789abcdef0123456789abcdef\">ChenglanAssistantSetup.exe</installer>\n"
        "  </appinfo>\n";
    int n = 0;
    while (xml.size() < at_least) {
        const std::string i = std::to_string(n++);
        xml += "  <config type=\"registry\">\n";
        for (int k = 0; k < 8; ++k)
            xml += "    <entry type=\"reg_dword\" name=\"" + std::to_string(1000 + k) +
                   "\" value=\"0\" mask=\"4294967295\" bit=\"64\">HKCU\\Software\\Microsoft\\Windows\\CurrentVersion"
                   "\\Internet Settings\\Zones\\" +
                   std::to_string(k % 5) + "</entry>\n";
        xml += "  </config>\n  <config type=\"host\">\n    <entry>www" + i +
               ".chenglanbank.example</entry>\n    <entry>ebank" + i +
               ".chenglanbank.example</entry>\n  </config>\n  <config type=\"dns\">\n    <entry ip=\"10.0.0." +
               std::to_string(n % 250) + "|fe80::1\">dns" + i + ".chenglanbank.example</entry>\n  </config>\n";
        xml += "  <item name=\"安全控件 " + i + "\" name_tr=\"安全控件 " + i + "\" name_en=\"Security control " + i +
               "\" type=\"plugin\" flag=\"control" + i + "\" version=\"3.2." + i + "\">\n";
        for (int k = 0; k < 3; ++k)
            xml += "    <detect type=\"clsid\" bit=\"" + std::string(k == 2 ? "64" : "32") +
                   "\" version=\"3.2.0.1\" lang=\"zh-cn\">{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A7" + std::to_string(k) +
                   "}</detect>\n";
        xml +=
            "    <installer type=\"exe\" md5=\"0123456789abcdef0123456789abcdef\" sha1=\"0123456789abcdef0123456789"
            "abcdef01234567\" args=\"/S\">setup/control" +
            i + ".exe</installer>\n    <uninstaller type=\"cmd\" args=\"/S /quiet\">%ProgramFiles%\\Bank\\uninst" + i +
            ".exe</uninstaller>\n  </item>\n  <data name=\"quicklink" + i +
            "\">https://www.chenglanbank.example/links/" + i + "</data>\n";
    }
    return xml + "</checkitems>\n";
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

const unsigned parse_flags = pugi::parse_default | pugi::parse_fragment;

std::size_t walk(const pugi::xml_node& node) {
    std::size_t seen = 0;
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        seen += std::char_traits<char>::length(child.text().get());
        for (const pugi::xml_attribute& attribute : child.attributes())
            seen += std::char_traits<char>::length(attribute.value());
        seen += walk(child);
    }
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const std::string text = generated_config(2u << 20);
    std::size_t items = 0;
    struct Measure {
        const char* name;
        std::function<bool()> run;
    };
    const std::vector<Measure> measures = {
        {"pugixml_load",
         [&] {
             pugi::xml_document xml;
             return static_cast<bool>(xml.load_buffer(text.data(), text.size(), parse_flags, pugi::encoding_utf8));
         }},
        {"pugixml_walk",
         [&] {
             pugi::xml_document xml;
             if (!xml.load_buffer(text.data(), text.size(), parse_flags, pugi::encoding_utf8)) return false;
             return walk(xml) > 0;
         }},
        {"parse_config_text",
         [&] {
             ConfigDocument document;
             if (!parse_config_text(text, document)) return false;
             items = document.items.size();
             return true;
         }},
    };
    std::printf("configuration: %zu bytes\n", text.size());
    // Two orders: each measure's rounds in a row (a fresh heap's cost, page
    // faults included, as in the program, which parses once), and the
    // measures taking turns within each round (the heap keeps its pages: the
    // work of the code itself).
    const char* const orders[] = {"in a row", "taking turns"};
    for (int order = 0; order < 2; ++order) {
        std::vector<std::vector<double>> times(measures.size());
        auto run = [&](std::size_t m) {
            const auto start = std::chrono::steady_clock::now();
            if (!measures[m].run()) return false;
            times[m].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            return true;
        };
        bool ok = true;
        if (order == 0) {
            for (std::size_t m = 0; m < measures.size(); ++m)
                for (int round = 0; round < rounds; ++round) ok = ok && run(m);
        } else {
            for (int round = 0; round < rounds; ++round)
                for (std::size_t m = 0; m < measures.size(); ++m) ok = ok && run(m);
        }
        if (!ok) {
            std::printf("a measure failed\n");
            return 1;
        }
        std::vector<double> figures;
        std::printf("--- %s\n", orders[order]);
        for (std::size_t m = 0; m < measures.size(); ++m) {
            figures.push_back(median(times[m]));
            std::printf("%s %.2f\n", measures[m].name, figures.back());
        }
        std::printf("ratio parse_config_text / pugixml_load = %.2f (%s)\n", figures[2] / figures[0], orders[order]);
        std::printf("ratio parse_config_text / pugixml_walk = %.2f (%s)\n", figures[2] / figures[1], orders[order]);
    }
    std::printf("items %zu\n", items);
    return 0;
}
