// The DLL's entry point. The C runtime has constructed the library's static
// objects (the filter tables) before it is called for DLL_PROCESS_ATTACH;
// there is nothing else to do at load or unload, so every reason succeeds,
// whether or not the filter table files were found.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/,
                               LPVOID /*reserved*/) {
  return TRUE;
}
