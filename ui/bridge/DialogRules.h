// The decisions of the HTML dialog window, kept apart from the browser
// control so that they hold whichever host shows the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Selvarine::UI {

// Host flags: the framework's NO3DBORDER | SCROLL_NO plus DIALOG | THEME.
constexpr std::uint32_t docflag_dialog = 0x00000001;
constexpr std::uint32_t docflag_no3dborder = 0x00000004;
constexpr std::uint32_t docflag_scroll_no = 0x00000008;
constexpr std::uint32_t docflag_theme = 0x00040000;
// The control zooms the page by the system's DPI itself (its images and text
// at the scale of the rest of the screen).
constexpr std::uint32_t docflag_dpi_aware = 0x40000000;
constexpr std::uint32_t dialog_host_flags =
    docflag_no3dborder | docflag_scroll_no | docflag_dialog | docflag_theme | docflag_dpi_aware;
// Ambient download control: images, videos and background sounds.
constexpr std::int32_t ambient_download_control = 0x70;

// The in-memory template's style for the caption and auto-size switches.
std::uint32_t dialog_template_style(bool caption, bool auto_size);

// Height added to the measured body when the window has a border: 28 pixels
// with SCROLL_NO among the host flags, else 20.
int border_height_allowance(bool has_border, std::uint32_t host_flags);
// Each dimension clamped to its maximum when the maximum is above 0.
void clamp_dialog_size(int& width, int& height, int max_width, int max_height);

// A length of the page (CSS pixels, 96 to the inch) in the device pixels of a
// screen of `dpi` dots per inch, rounded to the nearest.
int device_pixels(int css_pixels, unsigned dpi);
// The browser control's optical zoom (percent) for a window on a monitor of
// `dpi`: the control scales by the system's DPI only, so on a monitor of
// another scaling it needs the rest.
int optical_zoom_percent(unsigned dpi, unsigned system_dpi);

// True when a key-down message must not reach the browser (Escape, F1, F5;
// Alt+Left/Right; Ctrl+D, L, N, O, P, S). Only WM_KEYDOWN is filtered; the
// keys of keyboard use (Tab, Enter, Space, arrows, Home, End) pass.
bool swallows_key(unsigned message, unsigned virtual_key, bool ctrl_down, bool alt_down);

// The browser's context menu only over selected text.
bool shows_context_menu(unsigned menu_kind);

// A mouse-down on this element drags the window: no element, no readable id,
// an empty id or "ui_title" do; any other id does not.
bool starts_window_drag(const std::optional<std::u16string>& element_id);
// The same for the ids from the pressed element up to the title strip (that
// element first, the strip last): a drag only when none of them has an id of
// its own, so that nothing inside a button (a chrome image) ever drags.
bool starts_window_drag(const std::vector<std::optional<std::u16string>>& ids_up_to_title);

enum class ChromeAction { none, cancel, quit, maximize, restore, minimize, menu };
// The window action of a click on a chrome element (none when the id is unknown).
ChromeAction chrome_action_for(const std::u16string& element_id);

// Page-URL form: cut at the last "#", a file path made a file URL, lower case.
std::u16string normalise_page_url(const std::u16string& url);
// Equal normalised URLs, ignoring one trailing slash on either.
bool same_page_url(const std::u16string& normalised_a, const std::u16string& normalised_b);

// "res://" + the executable's path + "/" + the resource: the page's address.
std::u16string resource_url(const std::u16string& exe_path, const std::u16string& resource);
// The document comes from the executable's own resources (and so gets the external object).
bool is_own_resource_url(const std::u16string& document_url, const std::u16string& exe_path);

}  // namespace Selvarine::UI
