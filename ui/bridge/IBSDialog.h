// The application's handle on an HTML dialog window, its creation record and
// the callbacks the window calls.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>

namespace Selvarine::UI {

class IBSDialog;

// Executes one script command: result out, the dialog, the command, arguments 1 to 4.
using CommandHandler = void (*)(VARIANT* result, IBSDialog* dialog, const VARIANT* command, const VARIANT* argument1,
                                const VARIANT* argument2, const VARIANT* argument3, const VARIANT* argument4);
// Receives forwarded window messages.
using MessageHandler = LRESULT (*)(IBSDialog* dialog, UINT message, WPARAM wparam, LPARAM lparam);
// Gives the popup menu for the page's menu element.
using MenuProvider = HMENU (*)(IBSDialog* dialog);

class IBSDialog {
public:
    virtual ~IBSDialog() = default;                                    // slot 0
    virtual HWND GetHwnd() = 0;                                        // slot 1
    [[nodiscard]] virtual HRESULT SetSize(int width, int height) = 0;  // slot 2
    [[nodiscard]] virtual HRESULT HandleCommand(VARIANT* /*result*/, const VARIANT* /*command*/,
                                                const VARIANT* /*argument1*/, const VARIANT* /*argument2*/,
                                                const VARIANT* /*argument3*/, const VARIANT* /*argument4*/) {
        return S_OK;  // slot 3: reserved, nothing calls it
    }
    // Arguments in automation order: the last element is the first parameter.
    [[nodiscard]] virtual HRESULT CallScriptFunction(const wchar_t* /*name*/, VARIANT* /*arguments*/, UINT /*count*/,
                                                     VARIANT* /*result*/) {
        return E_NOTIMPL;  // slot 4
    }
    [[nodiscard]] virtual HRESULT SetScriptVariable(const wchar_t* /*name*/, const VARIANT* /*value*/) {
        return E_NOTIMPL;  // slot 5
    }
    [[nodiscard]] virtual HRESULT GetScriptVariable(const wchar_t* /*name*/, VARIANT* /*value*/) {
        return E_NOTIMPL;  // slot 6
    }
    [[nodiscard]] virtual HRESULT ExecScript(const wchar_t* /*code*/) { return E_NOTIMPL; }  // slot 7
    [[nodiscard]] virtual HRESULT NewScriptObject(const wchar_t* /*constructor*/, IDispatch** /*object*/,
                                                  IDispatch* /*callback*/) {
        return E_NOTIMPL;  // slot 8
    }
};

// The creation record: sixteen 32-bit fields, 64 bytes on the 32-bit product.
struct DialogCreateParams {
    std::uint32_t size = 64;
    HWND parent = nullptr;
    const wchar_t* title = nullptr;
    std::uint32_t caption = 1;  // byte flag in a 32-bit slot
    std::int32_t auto_size = 1;
    std::int32_t max_width = 0;
    std::int32_t max_height = 0;
    HINSTANCE resource_module = nullptr;
    HICON icon = nullptr;
    HMENU menu = nullptr;
    MenuProvider menu_provider = nullptr;
    std::uint32_t html_resource_id = 0;
    const wchar_t* html_resource_name = nullptr;
    const wchar_t* url = nullptr;
    CommandHandler command_handler = nullptr;
    MessageHandler message_handler = nullptr;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DialogCreateParams) == 64, "the creation record is 64 bytes");
#endif

// Creates the dialog window; null when the record is missing, its size field
// is not 64, or the window cannot be made.
[[nodiscard]] IBSDialog* create_bs_dialog(const DialogCreateParams* params);
// Ends a dialog of either host (create_bs_dialog, create_browser_host), on its
// UI thread: the window goes at once, page calls of other threads fail from
// then on, and the object is freed when the last asynchronous call that still
// holds it lets go. Never delete such a dialog; a dialog of another kind is
// deleted.
void destroy_bs_dialog(IBSDialog* dialog);

// For the message loop, before a message is translated and dispatched: a key
// message for a dialog's page goes to the browser control's accelerator
// handling first (which asks the dialog's filter). True when it was consumed.
bool pretranslate_dialog_message(MSG* message);

}  // namespace Selvarine::UI
