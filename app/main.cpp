#include "app/AssistantApp.h"
#include "base/win/SystemLibrary.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Before anything loads a library: only the system folder is searched.
    Selvarine::restrict_library_search();
    Selvarine::Assistant::CAssistantApp application;
    return application.run(instance);
}
