// What the fuzz targets share: a property check that ends the run naming its
// line, and the cutting of one input into the fields a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Ends the run, naming the line of the property that failed.
#define require(condition) \
    ((condition) ? (void)0 \
                 : (std::fprintf(stderr, "property failed: line %d: %s\n", __LINE__, #condition), std::abort()))

namespace Selvarine::Fuzzing {

// The input's text cut at each line feed into at most `count` fields, the last
// taking the rest; missing fields are empty.
inline std::vector<std::string> fields_of(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> fields(count);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::size_t i = 0; i < count && start <= text.size(); ++i) {
        const std::size_t end = i + 1 == count ? std::string_view::npos : text.find('\n', start);
        fields[i] =
            std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

// Bytes as UTF-16 units, two bytes (low first) to a unit: every unit, lone
// surrogates and NUL included, can arrive.
inline std::u16string units_of(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return units;
}

// Bytes as UTF-16 units one to one, the form text from a page or a registry
// value mostly has (ASCII widened).
inline std::u16string widened(std::string_view bytes) {
    std::u16string units;
    for (unsigned char c : bytes) units.push_back(c);
    return units;
}

}  // namespace Selvarine::Fuzzing
