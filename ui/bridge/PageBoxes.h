// A host box shown by the page itself, where a page host can show one: a page
// in a browser cannot see the program's desktop windows, and freezes behind
// them while it waits in a synchronous call.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Selvarine::UI {

struct PageBoxButton {
    int id;  // what the box answers when it is chosen
    std::wstring label;
};

struct PageBox {
    std::wstring title;  // the program's name
    std::wstring heading;
    std::wstring text;
    int kind = 0;  // the icon's kind (BoxKind)
    bool question = false;
    // In the desktop box's order; the last is the answer of Escape and of a page that goes away.
    std::vector<PageBoxButton> buttons;
};

class PageBoxHost {
public:
    virtual ~PageBoxHost() = default;
    // From any thread. S_OK with the button chosen; S_FALSE when no page can
    // show it now (the caller shows its desktop box); a failure when the host has ended.
    [[nodiscard]] virtual HRESULT show_in_page(const PageBox& box, int* button) = 0;
};

}  // namespace Selvarine::UI
