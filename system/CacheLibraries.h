// The cache functions looked up at run time, in a file apart from WinINet's
// header (which cannot meet WinHTTP's, and so the handle owners, in one file).
#pragma once

#include <cstdint>

namespace Selvarine::Assistant {

// Schannel's SslEmptyCacheW for every entry: -1 when the library or the
// function is missing, else its answer (0 or 1).
int call_ssl_empty_cache();
// wininet's IncrementUrlCacheHeaderData for the index, where it is exported.
void call_increment_url_cache_header(std::uint32_t index);

}  // namespace Selvarine::Assistant
