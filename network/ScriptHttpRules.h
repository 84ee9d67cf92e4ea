// The rules of the HTTP exchanges the page asks for ("http_request" and
// "http_post") that need no Windows call: the request's header block, what is
// read from the response headers, the cap on an answer, the decoding choice,
// the test for an HTML page cut short, and the URL split of "http_post".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Selvarine::Network {

// The header block of "http_request", in order, each line ending in CRLF. The
// Host line names host, whatever host the URL names; data_length is the byte
// length of the request body.
std::u16string script_request_headers(std::u16string_view host, std::size_t data_length);

// One "Name: value" line of a raw header block: name as sent, value with the
// blanks around it removed.
struct HeaderLine {
    std::u16string name;
    std::u16string value;
};

// The header lines of a raw response header block (status line first, lines
// separated by CRLF or LF). The status line and lines without a colon are
// skipped; a line that starts with a blank continues the previous value.
std::vector<HeaderLine> split_header_lines(std::u16string_view raw);

struct ResponseHeaderFields {
    // The charset parameter of the first Content-Type that names one (letters,
    // digits, "-" and "_"); empty when none does.
    std::u16string charset;
    // The first Content-Length that is a number.
    std::optional<std::uint64_t> content_length;
    // The distinct Set-Cookie values in order, joined with "; ", every space
    // removed, ending in ";"; empty when the response set none.
    std::u16string cookies;
};

// Header names compare without regard to case.
ResponseHeaderFields read_response_headers(std::u16string_view raw);

// True when the charset begins with "utf-8" in any letter case.
bool charset_is_utf8(std::u16string_view charset);

// True for a text that opens an html element ("<html>", any case) and never
// closes it: a page cut short.
bool is_cut_short_html(std::u16string_view text);

// The most one answer may hold; a larger body fails the exchange.
constexpr std::size_t script_response_limit = 4 * 1024 * 1024;

// A response body that grows from 10240 bytes by doubling, up to a limit.
class CappedBody {
public:
    explicit CappedBody(std::size_t limit = script_response_limit);
    // False, keeping what was there, when the bytes would take the body past its limit.
    [[nodiscard]] bool append(const char* bytes, std::size_t count);
    const std::string& bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }
    // The room reserved so far.
    std::size_t reserved() const { return m_reserved; }
    void clear();

private:
    std::size_t m_limit;
    std::size_t m_reserved = 0;
    std::string m_bytes;
};

// The target of "http_post": "https://" (any case) gives port 443 and a secure
// request, "http://" port 80; the host runs to the first ":" or "/" after the
// scheme, a port number after ":" (1 to 65535) replaces the default, and the
// path is everything from the first "/" after the scheme. Any other form, a
// URL without a "/" after the host, an empty host or a port that is not such
// a number leaves host and path empty.
struct PostTarget {
    std::u16string host;
    std::uint16_t port = 0;
    std::u16string path;
    bool secure = false;
    bool valid() const { return !host.empty() && !path.empty(); }
};
PostTarget split_post_url(std::u16string_view url);

}  // namespace Selvarine::Network
