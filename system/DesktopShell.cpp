/*
 * Walks from the list of shell windows to the desktop's view and on to the automation object of
 * the running shell, then asks that object to open the file. The call crosses into the shell's
 * process, so the program starts with that process's rights. Each step depends on the one before,
 * and the first failure is returned with nothing opened.
 */
#include "system/DesktopShell.h"

#include "base/win/ComTypes.h"
#include "base/win/Result.h"

#include <shlobj.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace Selvarine::Assistant {
namespace {

// The dispatch object of the desktop folder view of the shell that owns the
// desktop window: its Application is the shell's own automation object.
HRESULT desktop_shell_dispatch(ComPtr<IShellDispatch2>& shell) {
    ComPtr<IShellWindows> windows;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&windows)));
    Variant location, root;
    location.get()->vt = VT_I4;
    location.get()->lVal = CSIDL_DESKTOP;
    long window = 0;
    ComPtr<IDispatch> desktop;
    // S_FALSE means that no desktop window was found, yet it counts as success for
    // RETURN_IF_FAILED, so it is tested separately below and turned into E_FAIL.
    const HRESULT found =
        windows->FindWindowSW(location.get(), root.get(), SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop);
    RETURN_IF_FAILED(found);
    RETURN_HR_IF(E_FAIL, found == S_FALSE || !desktop);

    ComPtr<IServiceProvider> services;
    RETURN_IF_FAILED(desktop.As(&services));
    ComPtr<IShellBrowser> browser;
    RETURN_IF_FAILED(services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser)));
    ComPtr<IShellView> view;
    RETURN_IF_FAILED(browser->QueryActiveShellView(&view));
    RETURN_HR_IF(E_FAIL, !view);
    ComPtr<IDispatch> background;
    RETURN_IF_FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background)));
    ComPtr<IShellFolderViewDual> folder_view;
    RETURN_IF_FAILED(background.As(&folder_view));
    ComPtr<IDispatch> application;
    RETURN_IF_FAILED(folder_view->get_Application(&application));
    RETURN_HR_IF(E_FAIL, !application);
    return application.As(&shell);
}

}  // namespace

HRESULT shell_open_as_desktop_user(const std::wstring& file) {
    if (file.empty()) return E_INVALIDARG;
    ComPtr<IShellDispatch2> shell;
    RETURN_IF_FAILED(desktop_shell_dispatch(shell));
    Bstr target(file);
    // Arguments and folder stay empty variants, which stand for omitted optional parameters.
    Variant arguments, folder, verb, show;
    verb.get()->vt = VT_BSTR;
    // release() hands the string over to the variant; otherwise the temporary would free it at the
    // end of this statement, before ShellExecute reads it.
    verb.get()->bstrVal = Bstr(L"open").release();
    show.get()->vt = VT_I4;
    show.get()->lVal = SW_SHOWNORMAL;
    return shell->ShellExecute(target.get(), *arguments, *folder, *verb, *show);
}

}  // namespace Selvarine::Assistant
