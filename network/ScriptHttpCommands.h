// The page's commands "http_request" and "http_post".
#pragma once

namespace Selvarine::Network {

void register_script_http_commands();

}  // namespace Selvarine::Network
