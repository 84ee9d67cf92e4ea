// Making, navigating, placing and releasing the browser control.
#include "ui/control/BSDialog.h"

#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "base/win/WinApplication.h"
#include "ui/control/BrowserControlSeam.h"

#include <exdispid.h>
#include <oleauto.h>

namespace Selvarine::UI {
namespace {

HRESULT make_real_browser_control(IOleObject** control) {
    return CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                            reinterpret_cast<void**>(control));
}

BrowserControlMaker g_browser_control_maker = &make_real_browser_control;

void log_failure(const char* what, HRESULT result) {
    Assistant::debug_printf("browser control: %s failed (0x%08lx)", what, static_cast<unsigned long>(result));
}

}  // namespace

BrowserControlMaker set_browser_control_maker(BrowserControlMaker maker) {
    const BrowserControlMaker previous = g_browser_control_maker;
    g_browser_control_maker = maker ? maker : &make_real_browser_control;
    return previous;
}

HRESULT make_browser_control(IOleObject** control) {
    if (!control) return E_POINTER;
    *control = nullptr;
    return g_browser_control_maker(control);
}

void CBSDialog::create_browser() {
    HRESULT hr = make_browser_control(m_object.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        log_failure("making the control", hr);
        return;
    }
    IOleClientSite* site = static_cast<IOleClientSite*>(m_site.Get());
    hr = m_object->SetClientSite(site);
    if (FAILED(hr)) {
        // A control without our site would show the page without the host's rules.
        log_failure("SetClientSite", hr);
        m_object.Reset();
        return;
    }
    RECT client{};
    if (!GetClientRect(m_window, &client)) log_failure("GetClientRect", last_error_result());
    hr = m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, m_window, &client);
    if (FAILED(hr)) log_failure("DoVerb(OLEIVERB_INPLACEACTIVATE)", hr);  // it may still navigate
    hr = m_object.As(&m_browser);
    if (FAILED(hr)) {
        log_failure("IWebBrowser2", hr);
        release_browser();
        return;
    }
    if (FAILED(hr = m_browser->put_Silent(VARIANT_TRUE))) log_failure("put_Silent", hr);
    if (FAILED(hr = m_browser->put_RegisterAsDropTarget(VARIANT_FALSE))) log_failure("put_RegisterAsDropTarget", hr);
    if (FAILED(hr = m_browser_events->connect(m_browser.Get(), DIID_DWebBrowserEvents2)))
        log_failure("connecting the browser's events", hr);
    navigate();
}

void CBSDialog::navigate() {
    std::wstring address;
    if (m_html_resource_id)
        address = L"res://" + module_file_path() + L"/" + std::to_wstring(m_html_resource_id);
    else if (!m_html_resource_name.empty())
        address = L"res://" + module_file_path() + L"/" + m_html_resource_name;
    else
        address = m_url;
    if (address.empty()) return;
    const Bstr target(address);
    if (!target) {
        log_failure("Navigate", E_OUTOFMEMORY);
        return;
    }
    Variant empty;
    const HRESULT hr = m_browser->Navigate(target.get(), empty.get(), empty.get(), empty.get(), empty.get());
    if (FAILED(hr)) log_failure("Navigate", hr);
}

void CBSDialog::release_browser() noexcept {
    for (const auto& sink : {m_document_events, m_window_events, m_browser_events})
        if (sink) sink->disconnect();
    m_document.Reset();
    m_active.Reset();
    m_browser.Reset();
    if (m_object) {
        // The control lets go of our site before it closes, so that nothing it
        // does while closing reaches a dialog that is ending.
        HRESULT hr = m_object->SetClientSite(nullptr);
        if (FAILED(hr)) log_failure("SetClientSite(null)", hr);
        hr = m_object->Close(OLECLOSE_NOSAVE);
        if (FAILED(hr)) log_failure("Close", hr);
        m_object.Reset();
    }
}

HRESULT CBSDialog::place_browser(const RECT& area) noexcept {
    if (!m_object) return S_FALSE;
    ComPtr<IOleInPlaceObject> in_place;
    RETURN_IF_FAILED(m_object.As(&in_place));
    return in_place->SetObjectRects(&area, &area);
}

void CBSDialog::resize_browser() {
    if (!m_object) return;
    RECT client;
    if (!GetClientRect(m_window, &client)) return;
    const HRESULT hr = place_browser(client);
    if (FAILED(hr)) log_failure("SetObjectRects", hr);
}

std::u16string CBSDialog::current_url() {
    if (!m_browser) return {};
    Bstr location;
    if (FAILED(m_browser->get_LocationURL(location.put())) || !location) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(location.get()), location.length());
}

}  // namespace Selvarine::UI
