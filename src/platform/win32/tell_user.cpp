// The box shows on a thread of its own, so that no caller waits for someone
// to click: the caller that found the failure returns at once, as every
// other does. The thread holds a reference to this module until the box is
// closed, so a host that unloads the library meanwhile unloads it then. In
// a window station nobody sees (a service's) there is no box, only the
// debugger's output. Under Wine the box shows in Wine's own desktop, or not
// at all without a display; how it takes the foreground over the host, and
// a service's window station, show only on Windows.
#include "platform/tell_user.h"

#include <windows.h>

#include <cstring>

namespace orvane::platform {
namespace {

bool someone_can_see_a_box() noexcept
{
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    const HWINSTA station = GetProcessWindowStation();
    if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

DWORD WINAPI show_box(void* parameter)
{
    auto* const text = static_cast<char*>(parameter);
    MessageBoxA(nullptr, text, "Orvane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    HeapFree(GetProcessHeap(), 0, text);
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&show_box), &self);
    FreeLibraryAndExitThread(self, 0);
}

} // namespace

void tell_user(std::string_view message) noexcept
{
    auto* const text = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, message.size() + 1));
    if (text == nullptr) return;
    std::memcpy(text, message.data(), message.size());
    text[message.size()] = '\0';
    OutputDebugStringA(text);
    HMODULE self = nullptr;
    if (!someone_can_see_a_box() ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&show_box), &self)) {
        HeapFree(GetProcessHeap(), 0, text);
        return;
    }
    const HANDLE thread = CreateThread(nullptr, 0, &show_box, text, 0, nullptr);
    if (thread == nullptr) {
        HeapFree(GetProcessHeap(), 0, text);
        FreeLibrary(self);
        return;
    }
    CloseHandle(thread);
}

} // namespace orvane::platform
