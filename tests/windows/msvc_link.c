/* A program as an MSVC or clang-cl project builds it: compiled for the
 * Microsoft ABI (clang --target=...-windows-msvc), linked by lld-link
 * against TERVOLA.lib, without MinGW's runtime or headers (they serve GCC
 * only). On 32-bit Windows it refers to the decorated names the header
 * gives (__imp__OM_GetDriverVersion@0, ...), which TERVOLA.lib must resolve
 * to the undecorated exports of TERVOLA.DLL.
 *
 * The declarations are those of tervola.h. The exit status is 0 when every
 * call returned what it should, else a bit for each that did not. */
#include <stdint.h>

#define IMPORT __declspec(dllimport)
IMPORT float __stdcall OM_GetDriverVersion(void);
IMPORT void *__stdcall OM_OpenDevice(int32_t port);
IMPORT int __stdcall OM_ResetTransfer(void *device);
IMPORT int __stdcall OM_GetLastError(uint16_t *code, char *text);
IMPORT void __stdcall ExitProcess(unsigned status);

/* The Microsoft compiler's marker of floating-point use, which the C
 * runtime defines; this program links none. */
int _fltused;

void __stdcall Entry(void) {
  uint16_t code = 0;
  char text[64];
  unsigned status = 0;
  if (OM_GetDriverVersion() != 2.0f) status |= 1;
  /* No driver and no virtual amplifier: nothing opens. */
  if (OM_OpenDevice(1) != 0) status |= 2;
  if (OM_ResetTransfer((void *)(intptr_t)-1)) status |= 4;
  if (!OM_GetLastError(&code, text) || code != 2) status |= 8;
  ExitProcess(status);
}
