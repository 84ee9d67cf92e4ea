#include "app/AssistantApp.h"
#include "base/win/ProcessStartup.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // First of all: library search, environment, current folder, COM.
    Selvarine::ProcessStartup startup;
    Selvarine::Assistant::CAssistantApp application;
    return application.run(instance);
}
