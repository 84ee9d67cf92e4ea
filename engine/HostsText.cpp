#include "engine/HostsText.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Selvarine::Assistant {
namespace {

enum ByteClass : unsigned char { ordinary = 0, blank = 1, comment = 2, line_feed = 3 };

// The class of every byte: blanks are the ASCII white space but the line
// feed (a lone CR, as at the end of a last line, separates like a space),
// and NUL: a reader that takes the line as text stops at a NUL and sees the
// name before it, so a NUL must end the name here too.
constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> classes{};
    classes['\0'] = blank;
    classes[' '] = blank;
    classes['\t'] = blank;
    classes['\v'] = blank;
    classes['\f'] = blank;
    classes['\r'] = blank;
    classes['#'] = comment;
    classes['\n'] = line_feed;
    return classes;
}
constexpr std::array<unsigned char, 256> classes = make_classes();

constexpr std::array<unsigned char, 256> make_lower() {
    std::array<unsigned char, 256> lower{};
    for (int c = 0; c < 256; ++c) lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower;
}
constexpr std::array<unsigned char, 256> lower = make_lower();

// A machine word of bytes at a time (eight on 64-bit builds, four on the
// 32-bit product), little-endian: the field scans and the field keys below
// read words and fall back to bytes only at the ends.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool little_endian_words = true;
#else
constexpr bool little_endian_words = false;
#endif
#if defined(__GNUC__)
#define HOSTS_HOT inline __attribute__((always_inline))
#else
#define HOSTS_HOT inline
#endif

using Word = std::size_t;
constexpr std::size_t word_size = sizeof(Word);
constexpr Word ones = ~Word{0} / 255;
constexpr Word highs = ones * 0x80;

HOSTS_HOT Word load_word(const unsigned char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

HOSTS_HOT unsigned lowest_byte(Word flags) {
    if constexpr (word_size == 8)
        return static_cast<unsigned>(__builtin_ctzll(flags)) / 8;
    else
        return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(flags))) / 8;
}

// The high bit of the lowest byte below `limit` (at most 128), and maybe of
// bytes above it (a borrow), never of one beneath it: exact for the lowest.
HOSTS_HOT Word lowest_below(Word word, unsigned char limit) { return (word - ones * limit) & ~word & highs; }

// Every byte that ends a field (blank, comment sign, line end) is below '$';
// so is hardly any byte of a name.
constexpr unsigned char below_names = '$';
static_assert(' ' < below_names && '#' < below_names && '\r' < below_names, "every field end is below '$'");

// The key of a field as compared: words from its start and its end with
// ASCII capitals folded into lower case (and a few other bytes folded onto
// others, which only makes more fields share a key), and its size, mixed.
// Fields with one key may differ elsewhere; the look-up compares the field itself.
HOSTS_HOT std::uint32_t field_key(const unsigned char* p, std::size_t size) {
    constexpr Word fold = ones * 0x20;
    Word first = 0, last = 0;
    if (little_endian_words && size >= word_size) {
        first = load_word(p) | fold;
        last = load_word(p + size - word_size) | fold;
    } else {
        for (std::size_t i = 0; i < size && i < word_size; ++i) first |= Word{lower[p[i]]} << (8 * i);
        first |= fold;
    }
    if constexpr (word_size == 8) {
        const std::uint64_t key = (first ^ ((last << 23) | (last >> 41)) ^ size) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::uint32_t>(key >> 32);
    } else {
        const std::uint32_t key =
            (static_cast<std::uint32_t>(first) ^
             ((static_cast<std::uint32_t>(last) << 13) | (static_cast<std::uint32_t>(last) >> 19)) ^
             static_cast<std::uint32_t>(size)) *
            0x9E3779B1u;
        return key ^ (key >> 16);
    }
}

// The end of the field that starts at p: the first blank, comment sign or line end.
HOSTS_HOT const unsigned char* field_end(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time where the target has vector registers.
    const __m128i highest_end = _mm_set1_epi8(below_names - 1);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned low =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest_end), bytes)));
        if (low == 0) {
            p += 16;
            continue;
        }
        p += __builtin_ctz(low);
        if (classes[*p] != ordinary) return p;
        ++p;  // a byte below '$' that belongs to the name
    }
#endif
    if (little_endian_words) {
        while (static_cast<std::size_t>(end - p) >= word_size) {
            const Word candidates = lowest_below(load_word(p), below_names);
            if (candidates == 0) {
                p += word_size;
                continue;
            }
            p += lowest_byte(candidates);
            if (classes[*p] != ordinary) return p;
            ++p;  // a byte below '$' that belongs to the name
        }
    }
    while (p < end && classes[*p] == ordinary) ++p;
    return p;
}

// The field without one trailing dot equals the normalized name, ignoring ASCII case.
bool field_equals(const unsigned char* field, std::size_t size, std::string_view normalized) {
    if (size > 0 && field[size - 1] == '.') --size;
    if (size != normalized.size() || size == 0) return false;
    for (std::size_t i = 0; i < size; ++i)
        if (lower[field[i]] != static_cast<unsigned char>(normalized[i])) return false;
    return true;
}

// One line's fields: calls `field(begin, end, index)` for each field before
// the comment, in order. Returns the number of fields.
template <class Field>
std::size_t for_each_field(const unsigned char* p, const unsigned char* end, Field&& field) {
    std::size_t index = 0;
    while (p < end) {
        while (p < end && classes[*p] == blank) ++p;
        if (p == end || classes[*p] == comment) break;
        const unsigned char* begin = p;
        p = field_end(p, end);
        field(begin, p, index++);
    }
    return index;
}

}  // namespace

std::string normalized_host_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::string normalized(name.size(), '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A name with a blank, a comment sign or a line end is no field of any line.
        if (classes[c] != ordinary) return {};
        normalized[i] = static_cast<char>(lower[c]);
    }
    return normalized;
}

bool hosts_line_maps(std::string_view line, std::string_view normalized_name) {
    if (normalized_name.empty()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    bool mapped = false;
    for_each_field(p, p + line.size(), [&](const unsigned char* begin, const unsigned char* end, std::size_t index) {
        if (index > 0 && !mapped) mapped = field_equals(begin, static_cast<std::size_t>(end - begin), normalized_name);
    });
    return mapped;
}

namespace {

bool text_maps_normalized(std::string_view text, std::string_view normalized) {
    if (normalized.empty()) return false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (hosts_line_maps(text.substr(start, end - start), normalized)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool hosts_text_maps(std::string_view text, std::string_view name) {
    return text_maps_normalized(text, normalized_host_name(name));
}

void HostsText::clear() {
    m_text.clear();
    m_loaded = false;
    m_crlf = false;
    m_final_line_end = false;
    m_keys.clear();
    m_offsets.clear();
}

void HostsText::load(std::string bytes) {
    clear();
    m_text = std::move(bytes);
    m_loaded = true;
    m_final_line_end = !m_text.empty() && m_text.back() == '\n';
    // The flag is the loaded file's: a repair that removes its CR LF lines keeps it.
    m_crlf = build_index();
}

// One pass: every field after the first of every line, before its comment;
// returns whether a CR LF pair is there.
bool HostsText::build_index() {
    m_keys.clear();
    m_offsets.clear();
    // Offsets are 32-bit: a text beyond that (never a hosts file the checker
    // reads) is looked at line by line instead.
    m_indexed = m_text.size() <= 0xFFFFFFFFu;
    if (!m_indexed) return m_text.find("\r\n") != std::string::npos;

    // About one name in a blocking list's line; more grow the vectors.
    m_keys.reserve(m_text.size() / 24 + 16);
    m_offsets.reserve(m_text.size() / 24 + 16);
    bool crlf = false;
    const auto* const base = reinterpret_cast<const unsigned char*>(m_text.data());
    const unsigned char* const end = base + m_text.size();
    const unsigned char* p = base;
    std::size_t index = 0;  // of the next field on the current line
    while (p < end) {
        const unsigned char c = classes[*p];
        if (c == blank) {
            ++p;
        } else if (c == line_feed) {
            if (p != base && p[-1] == '\r') crlf = true;
            ++p;
            index = 0;
        } else if (c == comment) {
            const void* line_end = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = line_end ? static_cast<const unsigned char*>(line_end) : end;
            if (p < end && p[-1] == '\r') crlf = true;
        } else {
            const unsigned char* const field = p;
            p = field_end(p, end);
            if (index++ == 0) continue;
            std::size_t size = static_cast<std::size_t>(p - field);
            if (field[size - 1] == '.' && --size == 0) continue;  // "." alone is no name
            m_keys.push_back(field_key(field, size));
            m_offsets.push_back(static_cast<std::uint32_t>(field - base));
        }
    }
    return crlf;
}

bool HostsText::indexed_maps(std::string_view normalized) const {
    if (normalized.empty()) return false;
    if (!m_indexed) return text_maps_normalized(m_text, normalized);
    const std::uint32_t key = field_key(reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size());
    const auto* const base = reinterpret_cast<const unsigned char*>(m_text.data());
    const unsigned char* const end = base + m_text.size();
    const std::uint32_t* const keys = m_keys.data();
    const std::size_t count = m_keys.size();
    const auto matches = [&](std::size_t i) {
        const unsigned char* const field = base + m_offsets[i];
        return keys[i] == key &&
               field_equals(field, static_cast<std::size_t>(field_end(field, end) - field), normalized);
    };
    // Blocks of keys compared without a branch (four at a time in vector
    // registers where the target has them); only a block with an equal key
    // is looked into.
#if defined(__GNUC__) && defined(__SSE2__)
    constexpr std::size_t block = 64;
#else
    constexpr std::size_t block = 16;
#endif
    std::size_t i = 0;
    for (; i + block <= count; i += block) {
#if defined(__GNUC__) && defined(__SSE2__)
        using Lanes = std::uint32_t __attribute__((vector_size(16)));
        using Equal = std::int32_t __attribute__((vector_size(16)));
        const Lanes wanted = {key, key, key, key};
        Equal equal_lanes = {0, 0, 0, 0};
#pragma GCC unroll 16
        for (std::size_t j = 0; j < block; j += 4) {
            Lanes lanes;
            std::memcpy(&lanes, keys + i + j, sizeof lanes);
            equal_lanes |= lanes == wanted;
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &equal_lanes, sizeof halves);
        const bool equal = (halves[0] | halves[1]) != 0;
#else
        unsigned equal = 0;
        for (std::size_t j = 0; j < block; ++j) equal |= keys[i + j] == key;
#endif
        if (equal)
            for (std::size_t j = 0; j < block; ++j)
                if (matches(i + j)) return true;
    }
    for (; i < count; ++i)
        if (matches(i)) return true;
    return false;
}

bool HostsText::maps(std::string_view name) const { return m_loaded && indexed_maps(normalized_host_name(name)); }

std::size_t HostsText::remove(std::string_view name) {
    const std::string normalized = normalized_host_name(name);
    if (!m_loaded || !indexed_maps(normalized)) return 0;
    std::string out;
    out.reserve(m_text.size());
    std::size_t removed = 0;
    std::size_t start = 0;
    while (start < m_text.size()) {
        std::size_t line_end = m_text.find('\n', start);
        const std::size_t next = line_end == std::string::npos ? m_text.size() : line_end + 1;
        if (line_end == std::string::npos) line_end = m_text.size();
        const auto* base = reinterpret_cast<const unsigned char*>(m_text.data());
        // The spans to cut: each mapping field with the blanks before it.
        std::vector<std::pair<std::size_t, std::size_t>> cuts;
        std::size_t names = 0;
        std::size_t previous_end = start;
        for_each_field(base + start, base + line_end,
                       [&](const unsigned char* begin, const unsigned char* end, std::size_t index) {
                           const auto field_begin = static_cast<std::size_t>(begin - base);
                           const auto field_end = static_cast<std::size_t>(end - base);
                           if (index > 0) {
                               ++names;
                               if (field_equals(begin, field_end - field_begin, normalized))
                                   cuts.emplace_back(previous_end, field_end);
                           }
                           previous_end = field_end;
                       });
        if (cuts.empty()) {
            out.append(m_text, start, next - start);
        } else if (cuts.size() < names) {
            std::size_t at = start;
            for (const auto& [cut_begin, cut_end] : cuts) {
                out.append(m_text, at, cut_begin - at);
                at = cut_end;
            }
            out.append(m_text, at, next - at);
        }
        // else: no name left, the line goes with its line end.
        removed += cuts.size();
        start = next;
    }
    // A file that ended without a line end keeps ending without one.
    if (!m_final_line_end && !out.empty() && out.back() == '\n') {
        out.pop_back();
        if (!out.empty() && out.back() == '\r') out.pop_back();
    }
    m_text = std::move(out);
    build_index();
    return removed;
}

std::string HostsText::file_bytes() const {
    if (!m_crlf) return m_text;
    std::string out;
    out.reserve(m_text.size() + m_text.size() / 16);
    for (std::size_t i = 0; i < m_text.size(); ++i) {
        if (m_text[i] == '\n' && (i == 0 || m_text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(m_text[i]);
    }
    return out;
}

}  // namespace Selvarine::Assistant
