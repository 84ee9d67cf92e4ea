#include "app/AssistantApp.h"
#include "base/win/ProcessEnvironment.h"
#include "base/win/SystemLibrary.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Before anything loads a library: only the system folder is searched.
    Selvarine::restrict_library_search();
    // Before any library reads its settings from the user's environment.
    Selvarine::remove_untrusted_environment();
    Selvarine::Assistant::CAssistantApp application;
    return application.run(instance);
}
