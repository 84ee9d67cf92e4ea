// The page's "get_config" on Windows: the source from the settings, the
// cached copy in the Internet cache folder, the envelope key of the
// deployment, the items handed to the page, and the error dialog.
#pragma once

#include "commands/Commands.h"

#include <windows.h>

#include <string>

namespace Selvarine::Assistant {

// The configuration's default source: https://<bank host>/helper/item_chenglan_L_v1.xml
std::u16string default_config_source();

// <Internet cache folder>\Content.IE5\<md5 of the URL>.mdc
std::wstring config_cache_path(const std::wstring& url);

// The HTTP transport of the loader: the network layer's GetHttp, or another
// one in its place (null puts GetHttp back).
using ConfigHttpFetcher = HRESULT (*)(const std::wstring& url, std::string& body, std::size_t limit);
void set_config_http_fetcher(ConfigHttpFetcher fetcher);

void register_config_loading_commands();

// The source "get_config" loads: the machine's and the user's "ConfigUrl" by
// their rules, else the default source; or the override below.
std::u16string configured_config_source(CommandContext& context);
// A source in place of the settings' choice for the rest of the process (the
// console tool's --config, given by whoever runs it); empty: none.
void set_config_source_override(std::u16string source);

}  // namespace Selvarine::Assistant
