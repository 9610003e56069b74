/* A program of a user of the SDK: opens the first amplifier, reads one
 * block with an overlapped read and checks its header. Written against the
 * Windows-style calls (CreateEventA, GetOverlappedResult, CloseHandle),
 * which the header maps onto the library's own names on Linux. */
#include <stdio.h>
#include <stdlib.h>

#include "tervola.h"

enum { kChannels = 2, kScans = 32 };

static int Fail(const char *what) {
  uint16_t code = 0;
  char text[54] = "";
  OM_GetLastError(&code, text);
  fprintf(stderr, "read_block: %s failed: %u %s\n", what, code, text);
  return 1;
}

int main(void) {
  HANDLE amp = OM_OpenDevice(1);
  if (amp == NULL) return Fail("OM_OpenDevice");
  const uint8_t channels[kChannels] = {1, 2};
  if (!OM_SetChannels(amp, channels, kChannels) ||
      !OM_SetSampleRate(amp, 512) || !OM_SetBufferSize(amp, kScans) ||
      !OM_Start(amp))
    return Fail("configuring and starting");

  const uint32_t size =
      TERVOLA_READ_HEADER_SIZE + kScans * kChannels * (uint32_t)sizeof(float);
  unsigned char *buffer = calloc(1, size);
  OVERLAPPED overlapped = {0};
  overlapped.hEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (buffer == NULL || overlapped.hEvent == NULL) return Fail("CreateEventA");
  if (!OM_GetData(amp, buffer, size, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING)
    return Fail("OM_GetData");
  DWORD transferred = 0;
  if (!GetOverlappedResult(amp, &overlapped, &transferred, TRUE))
    return Fail("GetOverlappedResult");
  if (transferred != size) {
    fprintf(stderr, "read_block: %u bytes, not %u\n", (unsigned)transferred,
            (unsigned)size);
    return 1;
  }
  OM_Stop(amp);
  CloseHandle(overlapped.hEvent);
  free(buffer);
  OM_CloseDevice(&amp);
  printf("read one block of %u bytes\n", (unsigned)transferred);
  return 0;
}
