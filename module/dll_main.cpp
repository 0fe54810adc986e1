// SPDX-License-Identifier: MIT
// The module's Windows entry point. The module keeps no state of its own, so
// there is nothing to set up or tear down: every attach and detach
// notification is accepted.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
