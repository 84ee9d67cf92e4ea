// The program's small text toolkit, over the character types its code uses
// (char, wchar_t, char16_t):
//  - ASCII case folding, comparison and prefix tests. The names they serve
//    (schemes, header and attribute names, verbs, file types, hex digits) are
//    ASCII; no other letter is folded, whatever the locale.
//  - Where wchar_t is UTF-16 (Windows), the page's char16_t text seen as the
//    system's wchar_t text and back, without a copy.
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

namespace Selvarine {

namespace TextDetail {

template <class C>
std::basic_string_view<C> view(std::basic_string_view<C> text) noexcept {
    return text;
}
template <class C, class Traits, class Allocator>
std::basic_string_view<C> view(const std::basic_string<C, Traits, Allocator>& text) noexcept {
    return text;
}
template <class C>
std::basic_string_view<C> view(const C* text) noexcept {
    return text ? std::basic_string_view<C>(text) : std::basic_string_view<C>();
}

// A code unit as a number (a char above 0x7f is no negative number here).
template <class C>
constexpr char32_t unit(C c) noexcept {
    if constexpr (sizeof(C) == 1)
        return static_cast<unsigned char>(c);
    else
        return static_cast<char32_t>(c);
}

constexpr char32_t fold(char32_t c) noexcept { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

}  // namespace TextDetail

template <class C>
constexpr C ascii_lower(C c) noexcept {
    return c >= C('A') && c <= C('Z') ? static_cast<C>(c - C('A') + C('a')) : c;
}
template <class C>
constexpr C ascii_upper(C c) noexcept {
    return c >= C('a') && c <= C('z') ? static_cast<C>(c - C('a') + C('A')) : c;
}

// A copy with the ASCII letters folded.
template <class Text>
auto ascii_lowered(const Text& text) {
    const auto source = TextDetail::view(text);
    std::basic_string<typename decltype(source)::value_type> folded(source);
    for (auto& c : folded) c = ascii_lower(c);
    return folded;
}
template <class Text>
auto ascii_uppered(const Text& text) {
    const auto source = TextDetail::view(text);
    std::basic_string<typename decltype(source)::value_type> folded(source);
    for (auto& c : folded) c = ascii_upper(c);
    return folded;
}

// Equal but for the case of ASCII letters. The two may be of different
// character types ("GET" against the page's text): code units compare by value.
template <class A, class B>
bool ascii_equal_ignoring_case(const A& a, const B& b) noexcept {
    const auto x = TextDetail::view(a);
    const auto y = TextDetail::view(b);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (TextDetail::fold(TextDetail::unit(x[i])) != TextDetail::fold(TextDetail::unit(y[i]))) return false;
    return true;
}

// The text begins with the prefix, but for the case of ASCII letters.
template <class A, class B>
bool ascii_starts_with_ignoring_case(const A& text, const B& prefix) noexcept {
    const auto x = TextDetail::view(text);
    const auto y = TextDetail::view(prefix);
    return x.size() >= y.size() && ascii_equal_ignoring_case(x.substr(0, y.size()), y);
}

#if WCHAR_MAX == 0xFFFF
// wchar_t and char16_t are both UTF-16 code units here: the same text, seen
// with the other type. A view of a whole string stays terminated like it.
inline std::wstring_view as_wide(std::u16string_view text) noexcept {
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
inline std::u16string_view as_u16(std::wstring_view text) noexcept {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}
inline const wchar_t* as_wide(const char16_t* text) noexcept { return reinterpret_cast<const wchar_t*>(text); }
inline const char16_t* as_u16(const wchar_t* text) noexcept { return reinterpret_cast<const char16_t*>(text); }
#endif

}  // namespace Selvarine
