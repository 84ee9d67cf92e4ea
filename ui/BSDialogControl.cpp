// Making, navigating and releasing the browser control.
#include "ui/BSDialog.h"

#include "base/win/WinApplication.h"

#include <exdispid.h>
#include <oleauto.h>

namespace Selvarine::UI {

void CBSDialog::create_browser() {
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&m_object))))
        return;
    m_object->SetClientSite(static_cast<IOleClientSite*>(&m_site));
    RECT client;
    GetClientRect(m_window, &client);
    m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(&m_site), 0, m_window, &client);
    if (FAILED(m_object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_browser)))) return;
    m_browser->put_Silent(VARIANT_TRUE);
    m_browser->put_RegisterAsDropTarget(VARIANT_FALSE);
    m_browser_events.connect(m_browser, DIID_DWebBrowserEvents2);

    std::wstring address;
    if (m_html_resource_id)
        address = L"res://" + module_file_path() + L"/" + std::to_wstring(m_html_resource_id);
    else if (!m_html_resource_name.empty())
        address = L"res://" + module_file_path() + L"/" + m_html_resource_name;
    else
        address = m_url;
    if (address.empty()) return;
    BSTR target = SysAllocString(address.c_str());
    VARIANT empty;
    VariantInit(&empty);
    m_browser->Navigate(target, &empty, &empty, &empty, &empty);
    SysFreeString(target);
}

void CBSDialog::release_browser() {
    m_document_events.disconnect();
    m_window_events.disconnect();
    m_browser_events.disconnect();
    if (m_document) m_document->Release();
    m_document = nullptr;
    if (m_active) m_active->Release();
    m_active = nullptr;
    if (m_browser) m_browser->Release();
    m_browser = nullptr;
    if (m_object) {
        m_object->Close(OLECLOSE_NOSAVE);
        m_object->SetClientSite(nullptr);
        m_object->Release();
        m_object = nullptr;
    }
}

std::u16string CBSDialog::current_url() {
    if (!m_browser) return {};
    BSTR location = nullptr;
    if (FAILED(m_browser->get_LocationURL(&location)) || !location) return {};
    std::u16string url(reinterpret_cast<const char16_t*>(location));
    SysFreeString(location);
    return url;
}

}  // namespace Selvarine::UI
