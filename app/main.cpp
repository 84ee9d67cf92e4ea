#include "app/AssistantApp.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    Selvarine::Assistant::CAssistantApp application;
    return application.run(instance);
}
