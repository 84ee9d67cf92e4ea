// The page's HTTP exchanges as the host reads them: any raw response header
// block (as WinHTTP hands it over, UTF-16), any body text for the cut-short
// test, and any "http_post" address. The first byte picks the unit form.
#include "network/ScriptHttpRules.h"
#include "FuzzInput.h"

using namespace Selvarine::Network;
using namespace Selvarine::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::u16string text = data[0] & 1 ? units_of(bytes) : widened(bytes);

    // Lines end at LF: no name or value holds one; a name is what comes before the first colon.
    for (const HeaderLine& line : split_header_lines(text)) {
        require(line.name.find(u':') == std::u16string::npos);
        require(line.name.find(u'\n') == std::u16string::npos);
        require(line.value.find(u'\n') == std::u16string::npos);
    }
    const ResponseHeaderFields fields = read_response_headers(text);
    for (char16_t c : fields.charset)
        require((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                c == u'_');
    require(fields.cookies.find(u' ') == std::u16string::npos);
    require(fields.cookies.empty() || fields.cookies.back() == u';');
    (void)charset_is_utf8(fields.charset);
    (void)is_cut_short_html(text);

    const PostTarget target = split_post_url(text);
    if (target.valid()) {
        require(target.port != 0);
        require(target.path.front() == u'/');
        require(target.host.find_first_of(u":/") == std::u16string::npos);
    }
    return 0;
}
