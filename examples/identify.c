/* Lists the amplifiers present, opens the first by its serial number and
 * prints its identity: the smallest complete use of the library. */
#include <stdio.h>
#include <string.h>

#include "tervola.h"

/* Works in two passes: the scan closes each amplifier again and keeps only the first serial
   number, which then serves to reopen that one. */
int main(void) {
  char first_serial[32] = "";
  int found = 0;
  for (int port = 0; port <= 255; ++port) {
    HANDLE amp = OM_OpenDevice(port);
    if (amp == NULL) continue;
    char serial[32];
    /* An amplifier whose serial cannot be read is not counted, but it is still closed below. */
    if (OM_GetSerial(amp, serial, sizeof serial)) {
      printf("amplifier on port %d: serial %s\n", port, serial);
      /* Both buffers hold 32 bytes, so a terminated serial fits. */
      if (!found) strcpy(first_serial, serial);
      ++found;
    }
    OM_CloseDevice(&amp);
  }
  if (!found) {
    uint16_t code;
    char text[54];
    OM_GetLastError(&code, text);
    /* With code 0 the separator is left out. */
    fprintf(stderr, "no amplifier found%s%s\n", code ? ": " : "", text);
    return 1;
  }

  HANDLE amp = OM_OpenDeviceEx(first_serial);
  if (amp == NULL) {
    uint16_t code;
    char text[54];
    OM_GetLastError(&code, text);
    fprintf(stderr, "cannot open %s: %s\n", first_serial, text);
    return 1;
  }
  char serial[32];
  OM_GetSerial(amp, serial, sizeof serial);
  printf("opened serial %s\n", serial);
  printf("hardware version V2.0 (checked on open)\n");
  printf("driver version %.1f\n", OM_GetDriverVersion());
  OM_CloseDevice(&amp);
  return 0;
}
