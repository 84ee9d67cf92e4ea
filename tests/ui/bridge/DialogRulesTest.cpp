#include "ui/bridge/DialogRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Selvarine::UI;

namespace {
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
}  // namespace

TEST(DialogRules, TemplateStylesHostFlagsAndSizing) {
    EXPECT_EQ(dialog_template_style(true, true), 0x90CA0088u);
    EXPECT_EQ(dialog_template_style(true, false), 0x90CF0088u);
    EXPECT_EQ(dialog_template_style(false, true), 0x900A0008u);
    EXPECT_EQ(dialog_template_style(false, false), 0x900F0008u);
    EXPECT_EQ(dialog_host_flags, 0x4004000Du) << "with the control's own DPI scaling";
    EXPECT_EQ(ambient_download_control, 0x70);

    EXPECT_EQ(border_height_allowance(true, dialog_host_flags), 28);
    EXPECT_EQ(border_height_allowance(true, docflag_dialog), 20);
    EXPECT_EQ(border_height_allowance(false, dialog_host_flags), 0);
    struct Case {
        int width, height, max_width, max_height, expect_width, expect_height;
    };
    const Case cases[] = {{802, 582, 0, 0, 802, 582},
                          {802, 582, 700, 0, 700, 582},
                          {802, 582, 0, 500, 802, 500},
                          {802, 582, 900, 900, 802, 582},
                          {802, 582, -1, -5, 802, 582}};
    for (const auto& c : cases) {
        int w = c.width, h = c.height;
        clamp_dialog_size(w, h, c.max_width, c.max_height);
        EXPECT_EQ(w, c.expect_width);
        EXPECT_EQ(h, c.expect_height);
    }
}

TEST(DialogRules, PageSizesInDevicePixelsAndTheZoomOfAMonitorOfAnotherScaling) {
    struct Size {
        int css;
        unsigned dpi;
        int device;
    };
    const Size sizes[] = {{802, 96, 802},   {802, 120, 1003}, {802, 144, 1203}, {802, 192, 1604}, {582, 144, 873},
                          {610, 168, 1068}, {28, 144, 42},    {0, 144, 0},      {802, 0, 802}};
    for (const Size& c : sizes) EXPECT_EQ(device_pixels(c.css, c.dpi), c.device) << c.css << " at " << c.dpi;
    struct Zoom {
        unsigned dpi, system_dpi;
        int percent;
    };
    const Zoom zooms[] = {{96, 96, 100},   {144, 96, 150}, {192, 96, 200},  {96, 144, 67},
                          {144, 144, 100}, {120, 144, 83}, {192, 144, 133}, {144, 0, 100}};
    for (const Zoom& c : zooms)
        EXPECT_EQ(optical_zoom_percent(c.dpi, c.system_dpi), c.percent) << c.dpi << " over " << c.system_dpi;
}

TEST(DialogRules, AcceleratorFilter) {
    constexpr unsigned down = 0x0100, up = 0x0101, sys_down = 0x0104;
    struct Case {
        unsigned message, key;
        bool ctrl, alt, swallowed;
    };
    // The keys of keyboard use reach the page: Tab, Enter, Space, the arrows,
    // Home and End; Escape never does, with or without Ctrl.
    const Case cases[] = {
        {down, 0x1B, false, false, true},  {down, 0x70, false, false, true},  {down, 0x74, false, false, true},
        {down, 0x74, true, true, true},    {down, 0x25, false, true, true},   {down, 0x27, false, true, true},
        {down, 0x25, false, false, false}, {down, 0x27, true, false, false},  {down, 'N', true, false, true},
        {down, 'P', true, false, true},    {down, 'D', true, false, true},    {down, 'L', true, false, true},
        {down, 'O', true, false, true},    {down, 'S', true, false, true},    {down, 'N', false, false, false},
        {down, 'C', true, false, false},   {down, 'V', true, false, false},   {down, 0x0D, false, false, false},
        {down, 0x73, false, true, false},  {up, 0x1B, false, false, false},   {sys_down, 0x25, false, true, false},
        {down, 0x1B, true, false, true},   {down, 0x09, false, false, false}, {down, 0x20, false, false, false},
        {down, 0x26, false, false, false}, {down, 0x28, false, false, false}, {down, 0x24, false, false, false},
        {down, 0x23, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(swallows_key(c.message, c.key, c.ctrl, c.alt), c.swallowed)
            << std::hex << c.message << " key " << c.key << " ctrl " << c.ctrl << " alt " << c.alt;
    EXPECT_TRUE(shows_context_menu(4));
    EXPECT_FALSE(shows_context_menu(0));
    EXPECT_FALSE(shows_context_menu(2));
}

TEST(DialogRules, DragByElementIdAndChromeActions) {
    EXPECT_TRUE(starts_window_drag(std::nullopt));
    EXPECT_TRUE(starts_window_drag(u""));
    EXPECT_TRUE(starts_window_drag(u"ui_title"));
    EXPECT_FALSE(starts_window_drag(u"ui_quit"));
    EXPECT_FALSE(starts_window_drag(u"ui_mini"));
    EXPECT_FALSE(starts_window_drag(u"UI_TITLE"));

    // The ids from the pressed element up to the title strip.
    using Ids = std::vector<std::optional<std::u16string>>;
    EXPECT_TRUE(starts_window_drag(Ids{}));                             // the strip itself
    EXPECT_TRUE(starts_window_drag(Ids{std::nullopt}));                 // its title text
    EXPECT_TRUE(starts_window_drag(Ids{u"", std::nullopt}));            // deeper, still no id
    EXPECT_FALSE(starts_window_drag(Ids{u"ui_mini_img", u"ui_mini"}));  // a button's image
    EXPECT_FALSE(starts_window_drag(Ids{u"", u"ui_minimize"}));         // an image without an id inside a button
    EXPECT_FALSE(starts_window_drag(Ids{u"ui_quit"}));

    struct Case {
        const char16_t* id;
        ChromeAction action;
    };
    const Case cases[] = {{u"ui_close", ChromeAction::cancel},
                          {u"ui_quit", ChromeAction::quit},
                          {u"ui_maximize", ChromeAction::maximize},
                          {u"ui_restore", ChromeAction::restore},
                          {u"ui_minimize", ChromeAction::minimize},
                          {u"ui_menu", ChromeAction::menu},
                          {u"ui_mini", ChromeAction::none},
                          {u"UI_QUIT", ChromeAction::none},
                          {u"", ChromeAction::none}};
    for (const auto& c : cases) EXPECT_EQ(chrome_action_for(c.id), c.action) << narrow(c.id);
}

TEST(DialogRules, PageUrlNormalisationAndComparison) {
    struct Case {
        const char16_t* url;
        const char16_t* normalised;
    };
    const Case cases[] = {
        {u"res://C:\\Program Files\\Chenglan\\ChenglanAssistant.exe/200#top",
         u"res://c:\\program files\\chenglan\\chenglanassistant.exe/200"},
        {u"http://Host/Page.html#a#b", u"http://host/page.html#a"},
        {u"C:\\Dir\\My Page.htm", u"file:///c:/dir/my%20page.htm"},
        {u"\\\\Server\\Share\\p.htm", u"file://server/share/p.htm"},
        {u"about:blank", u"about:blank"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(narrow(normalise_page_url(c.url)), narrow(c.normalised)) << narrow(c.url);

    EXPECT_TRUE(same_page_url(u"http://host/page/", u"http://host/page"));
    EXPECT_TRUE(
        same_page_url(normalise_page_url(u"RES://C:\\A.EXE/200#x"), normalise_page_url(u"res://c:\\a.exe/200")));
    EXPECT_FALSE(same_page_url(u"http://host/page2", u"http://host/page"));
    EXPECT_FALSE(same_page_url(u"http://host/page//", u"http://host/page"));
}

TEST(DialogRules, ExternalObjectOnlyForTheExecutablesOwnResources) {
    const std::u16string exe = u"C:\\Program Files\\Chenglan\\ChenglanAssistant.exe";
    EXPECT_EQ(narrow(resource_url(exe, u"200")), "res://C:\\Program Files\\Chenglan\\ChenglanAssistant.exe/200");
    struct Case {
        std::u16string url;
        bool own;
    };
    const Case cases[] = {
        {resource_url(exe, u"200"), true},
        {normalise_page_url(resource_url(exe, u"200")), true},
        {u"res://C:\\Program Files\\Chenglan\\ChenglanAssistant.exe/JS/SELVARINE.JS", true},
        {u"res://C:\\Program Files\\Chenglan\\ChenglanAssistant.exe.evil/200", false},
        {u"res://C:\\Windows\\System32\\shdoclc.dll/dnserror.htm", false},
        {u"https://ebank.example/res://C:\\Program Files\\Chenglan\\ChenglanAssistant.exe/200", false},
        {u"file:///C:/Program%20Files/Chenglan/page.htm", false},
        {u"", false},
        // The control may report the path percent-escaped.
        {u"res://C:\\Program%20Files\\Chenglan\\ChenglanAssistant.exe/200", true},
        {u"res://C%3A%5CProgram%20Files%5CChenglan%5CChenglanAssistant%2Eexe/200", true},
        {u"res://C:\\Program%20Files\\Chenglan\\ChenglanAssistant.exe%2Eevil/200", false},
        {u"res://C:\\Program%2zFiles\\Chenglan\\ChenglanAssistant.exe/200", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_resource_url(c.url, exe), c.own) << narrow(c.url);
}
