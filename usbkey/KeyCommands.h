// The page commands of the USB keys: is_key_connect, Get_SM_info and update_key_info.
#pragma once

namespace Selvarine::Assistant {

void register_usbkey_commands();

}  // namespace Selvarine::Assistant
