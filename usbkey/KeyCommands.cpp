/*
 * Connects the page's key commands to the system's USB devices and certificate providers. Each
 * wrapper builds a short-lived SystemKeyAccess on the command's context and passes it to the
 * command's logic, which reaches the hardware through the KeyAccess interface.
 */
#include "usbkey/KeyCommands.h"

#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "usbkey/KeyCertificateReader.h"
#include "usbkey/KeyPresence.h"
#include "usbkey/WinUsbDeviceIo.h"

namespace Selvarine::Assistant {
namespace {

// The system's USB devices and providers, with host texts in the page
// service's user-interface language.
class SystemKeyAccess : public KeyAccess {
public:
    explicit SystemKeyAccess(PageService& page) : m_page(page) {}
    // The namespace must be spelled out here and below: inside the class the plain name finds the
    // member itself, not the free function.
    bool is_usb_device_connected(usb_device_id id) override { return Assistant::is_usb_device_connected(id); }
    std::u16string read_key_certificate(const std::u16string& csp_name) override {
        // The language is asked for on each read, so a change applies to the next command.
        return Assistant::read_key_certificate(csp_name, m_page.ui_language());
    }

private:
    PageService& m_page;
};

ScriptValue is_key_connect_command(CommandContext& context, const ScriptArgs& args) {
    SystemKeyAccess keys(context);
    return is_key_connect(context, keys, args);
}

ScriptValue get_sm_info_command(CommandContext& context, const ScriptArgs& args) {
    // get_sm_info takes no context; the page's language reaches it only through keys.
    SystemKeyAccess keys(context);
    return get_sm_info(keys, args);
}

ScriptValue update_key_info_command(CommandContext& context, const ScriptArgs& args) {
    SystemKeyAccess keys(context);
    return update_key_info(context, keys, args);
}

}  // namespace

void register_usbkey_commands() {
    set_command_function(cmd_is_key_connect, &is_key_connect_command);
    set_command_function(cmd_Get_SM_info, &get_sm_info_command);
    set_command_function(cmd_update_key_info, &update_key_info_command);
}

}  // namespace Selvarine::Assistant
