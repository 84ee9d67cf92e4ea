// The page's key commands: "is_key_connect" (is the key of one key_info
// entry attached; if so, push its state and certificate into the entry),
// "Get_SM_info" and "update_key_info", over the USB walk and the certificate
// reader, which come through KeyAccess.
#pragma once

#include "base/ScriptValue.h"
#include "commands/Commands.h"
#include "commands/PageService.h"
#include "usbkey/UsbEnumeration.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

// Provider names longer than this are no provider's (a registry key name).
constexpr std::size_t max_csp_name_length = 255;

class KeyAccess {
public:
    virtual ~KeyAccess() = default;
    [[nodiscard]] virtual bool is_usb_device_connected(usb_device_id id) = 0;
    // The key's certificate as "serial;issuer;subject;validity", or empty.
    [[nodiscard]] virtual std::u16string read_key_certificate(const std::u16string& csp_name) = 0;
};

// The page's keyid text read as strtoul with base 16 reads it: white space,
// a sign, an optional "0x"/"0X", then hexadecimal digits up to the first
// other character. No digits give 0, a value past 32 bits 0xFFFFFFFF.
[[nodiscard]] usb_device_id parse_key_id(const std::u16string& text);

// The certificate text cut at every ";" (the empty text is one empty piece).
[[nodiscard]] std::vector<std::u16string> split_certificate_text(const std::u16string& text);

// Reads the certificate and sets the entry's "sn", "issuer", "subject" and
// "date", then offers the update; anything but four pieces sets four empty
// fields and offers nothing. An empty or overlong provider name reads nothing.
void push_key_certificate(PageService& page, KeyAccess& keys, const std::u16string& csp_name, std::uint32_t index);

// "is_key_connect"(keyid, index): a boolean, or empty for a keyid that is no string.
[[nodiscard]] ScriptValue is_key_connect(PageService& page, KeyAccess& keys, const ScriptArgs& args);
// "Get_SM_info"(cspname): the certificate text, or empty for a name that is no string.
[[nodiscard]] ScriptValue get_sm_info(KeyAccess& keys, const ScriptArgs& args);

// "update_key_info"(index): pushes the certificate of the entry's provider
// (the page's "cspname" of that entry) into the entry again, without a USB
// walk, and answers the index. An index that is no integer gets the
// argument-type box and an empty answer; a negative one only the empty answer.
[[nodiscard]] ScriptValue update_key_info(CommandContext& context, KeyAccess& keys, const ScriptArgs& args);

}  // namespace Selvarine::Assistant
