/* A library built without the virtual amplifier: whatever TERVOLA_VIRTUAL
 * says (the test sets two amplifiers), no amplifier is found, and the
 * failed opens record nothing. */
#include <stdio.h>
#include <string.h>

#include "tervola.h"

int main(void) {
  int failures = 0;
  for (int32_t port = 0; port < 8; ++port) {
    HANDLE handle = OM_OpenDevice(port);
    if (handle != NULL) {
      fprintf(stderr, "port %d opened\n", port);
      ++failures;
    }
  }
  if (OM_OpenDeviceEx("TV16-00000001") != NULL) {
    fprintf(stderr, "a serial number opened\n");
    ++failures;
  }
  uint16_t code = 99;
  char text[54] = "junk";
  if (!OM_GetLastError(&code, text) || code != 0) {
    fprintf(stderr, "register holds code %u\n", code);
    ++failures;
  }
  printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
  return failures ? 1 : 0;
}
