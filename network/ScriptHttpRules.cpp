#include "network/ScriptHttpRules.h"

#include "base/Text.h"

#include <algorithm>

namespace Selvarine::Network {
namespace {

constexpr std::size_t first_reservation = 10240;

bool contains_no_case(std::u16string_view text, std::u16string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (ascii_equal_ignoring_case(text.substr(i, part.size()), part)) return true;
    return false;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trim(std::u16string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == u'\r')) text.remove_suffix(1);
    return text;
}

bool is_token_char(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

// The charset parameter of one Content-Type value, or empty.
std::u16string charset_parameter(std::u16string_view value) {
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(u';', start), value.size());
        std::u16string_view parameter = trim(value.substr(start, end - start));
        if (ascii_starts_with_ignoring_case(parameter, u"charset=")) {
            parameter.remove_prefix(8);
            if (!parameter.empty() && parameter.front() == u'"') parameter.remove_prefix(1);
            std::size_t length = 0;
            while (length < parameter.size() && is_token_char(parameter[length])) ++length;
            if (length) return std::u16string(parameter.substr(0, length));
        }
        start = end + 1;
    }
    return {};
}

std::optional<std::uint64_t> decimal(std::u16string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return value;
}

}  // namespace

std::u16string script_request_headers(std::u16string_view host, std::size_t data_length) {
    std::u16string block;
    block +=
        u"Accept: application/x-ms-application, image/jpeg, application/xaml+xml, image/gif, image/pjpeg, "
        u"application/x-ms-xbap, */*\r\n";
    block +=
        u"User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/7.0; SLCC2; .NET CLR "
        u"2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E)\r\n";
    block += u"Content-Type: application/x-www-form-urlencoded\r\n";
    block += u"Host: ";
    block += host;
    block += u"\r\n";
    const std::string length = std::to_string(data_length);
    block += u"Content-Length: ";
    block += std::u16string(length.begin(), length.end());
    block += u"\r\nConnection: Keep-Alive\r\nPragma: no-cache\r\n";
    return block;
}

std::vector<HeaderLine> split_header_lines(std::u16string_view raw) {
    std::vector<HeaderLine> lines;
    bool status_line = true;
    bool last_was_header = false;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find(u'\n', start);
        if (end == std::u16string_view::npos) end = raw.size();
        std::u16string_view line = raw.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        start = end + 1;
        if (status_line) {
            status_line = false;
            continue;
        }
        if (line.empty()) {
            last_was_header = false;
            continue;
        }
        if (is_blank(line.front())) {
            if (last_was_header) {
                const std::u16string_view more = trim(line);
                if (!more.empty()) {
                    std::u16string& value = lines.back().value;
                    if (!value.empty()) value += u' ';
                    value += more;
                }
            }
            continue;
        }
        const std::size_t colon = line.find(u':');
        if (colon == std::u16string_view::npos || colon == 0) {
            last_was_header = false;
            continue;
        }
        lines.push_back({std::u16string(trim(line.substr(0, colon))), std::u16string(trim(line.substr(colon + 1)))});
        last_was_header = true;
    }
    return lines;
}

ResponseHeaderFields read_response_headers(std::u16string_view raw) {
    ResponseHeaderFields fields;
    std::vector<std::u16string> cookies;
    for (const HeaderLine& line : split_header_lines(raw)) {
        if (ascii_equal_ignoring_case(line.name, u"Content-Type")) {
            if (fields.charset.empty()) fields.charset = charset_parameter(line.value);
        } else if (ascii_equal_ignoring_case(line.name, u"Content-Length")) {
            if (!fields.content_length) fields.content_length = decimal(line.value);
        } else if (ascii_equal_ignoring_case(line.name, u"Set-Cookie")) {
            if (!line.value.empty() && std::find(cookies.begin(), cookies.end(), line.value) == cookies.end())
                cookies.push_back(line.value);
        }
    }
    std::u16string joined;
    for (const std::u16string& cookie : cookies) {
        if (!joined.empty()) joined += u"; ";
        joined += cookie;
    }
    joined.erase(std::remove_if(joined.begin(), joined.end(), is_blank), joined.end());
    if (!joined.empty() && joined.back() != u';') joined += u';';
    fields.cookies = joined;
    return fields;
}

bool charset_is_utf8(std::u16string_view charset) { return ascii_starts_with_ignoring_case(charset, u"utf-8"); }

bool is_cut_short_html(std::u16string_view text) {
    return contains_no_case(text, u"<html>") && !contains_no_case(text, u"</html>");
}

CappedBody::CappedBody(std::size_t limit) : m_limit(limit) {}

bool CappedBody::append(const char* bytes, std::size_t count) {
    if (count > m_limit - m_bytes.size()) return false;
    const std::size_t needed = m_bytes.size() + count;
    if (needed > m_reserved) {
        std::size_t room = m_reserved ? m_reserved : first_reservation;
        while (room < needed) room *= 2;
        room = std::min(room, std::max(m_limit, first_reservation));
        m_bytes.reserve(room);
        m_reserved = room;
    }
    m_bytes.append(bytes, count);
    return true;
}

void CappedBody::clear() { m_bytes.clear(); }

PostTarget split_post_url(std::u16string_view url) {
    PostTarget target;
    std::size_t after_scheme = 0;
    if (ascii_starts_with_ignoring_case(url, u"https://")) {
        after_scheme = 8;
        target.port = 443;
        target.secure = true;
    } else if (ascii_starts_with_ignoring_case(url, u"http://")) {
        after_scheme = 7;
        target.port = 80;
    } else {
        return {};
    }
    const std::size_t slash = url.find(u'/', after_scheme);
    if (slash == std::u16string_view::npos) return {};
    const std::u16string_view authority = url.substr(after_scheme, slash - after_scheme);
    const std::size_t colon = authority.find(u':');
    const std::u16string_view host = authority.substr(0, colon);
    if (host.empty()) return {};
    if (colon != std::u16string_view::npos) {
        const std::optional<std::uint64_t> port = decimal(authority.substr(colon + 1));
        if (!port || *port == 0 || *port > 65535) return {};
        target.port = static_cast<std::uint16_t>(*port);
    }
    target.host = std::u16string(host);
    target.path = std::u16string(url.substr(slash));
    return target;
}

}  // namespace Selvarine::Network
