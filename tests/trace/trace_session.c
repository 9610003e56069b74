/* A short session on the virtual amplifier for the protocol trace test:
 * open, configure (one request of it failing) and read the mode back, select
 * a filter, capture one block, store the scaling table and read it back,
 * then a read that only a reset ends, and close. Prints every result,
 * so that runs with and without a trace can be compared. With the argument
 * "crash" it aborts right after the capture. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tervola.h"

static float FloatAt(const uint8_t *at) {
  float value;
  memcpy(&value, at, sizeof value); /* the test hosts are little-endian */
  return value;
}

int main(int argc, char **argv) {
  HANDLE amp = OM_OpenDevice(1);
  printf("open %d\n", amp != NULL);
  if (amp == NULL) return 1;
  char serial[14] = "";
  printf("serial %d %s\n", OM_GetSerial(amp, serial, sizeof serial), serial);
  const uint8_t channels[3] = {1, 2, 16};
  printf("channels %d\n", OM_SetChannels(amp, channels, 3));
  printf("rate %d\n", OM_SetSampleRate(amp, 512));
  printf("buffer size %d\n", OM_SetBufferSize(amp, 8));
  printf("band-pass %d\n", OM_SetBandPass(amp, 1, 0));
  printf("notch %d\n", OM_SetNotch(amp, 1, 0));
  printf("set mode %d\n", OM_SetMode(amp, 0));
  uint8_t mode = 0xEE;
  const BOOL mode_read = OM_GetMode(amp, &mode);
  printf("mode %d %u\n", mode_read, mode);
  printf("start %d\n", OM_Start(amp));

  HANDLE event = CreateEventA(NULL, FALSE, FALSE, NULL);
  OVERLAPPED overlapped;
  memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = event;
  uint8_t buffer[TERVOLA_READ_HEADER_SIZE + 12];
  printf("read %d\n", OM_GetData(amp, buffer, sizeof buffer, &overlapped));
  printf("wait %d\n", WaitForSingleObject(event, 1000) == WAIT_OBJECT_0);
  printf("values %g %g %g\n", FloatAt(buffer + 38), FloatAt(buffer + 42),
         FloatAt(buffer + 46));
  if (argc > 1 && strcmp(argv[1], "crash") == 0) abort();
  printf("stop %d\n", OM_Stop(amp));

  ScaleTable scale;
  for (int channel = 0; channel < 16; ++channel) {
    scale.factor[channel] = 1.0f + channel / 4.0f;
    scale.offset[channel] = -channel / 2.0f;
  }
  printf("store scale %d\n", OM_SetScale(amp, &scale));
  memset(&scale, 0, sizeof scale);
  printf("read scale %d\n", OM_GetScale(amp, &scale));
  printf("scale %g %g %g %g\n", scale.factor[0], scale.factor[15],
         scale.offset[0], scale.offset[15]);

  memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = event;
  printf("read %d\n", OM_GetData(amp, buffer, sizeof buffer, &overlapped));
  printf("reset %d\n", OM_ResetTransfer(amp));
  printf("wait %d\n", WaitForSingleObject(event, 1000) == WAIT_OBJECT_0);
  DWORD bytes = 0;
  printf("ended %d\n", !GetOverlappedResult(amp, &overlapped, &bytes, TRUE));
  CloseHandle(event);

  uint16_t code = 0;
  char text[54];
  OM_GetLastError(&code, text);
  printf("last error %u \"%s\"\n", code, text);
  printf("close %d\n", OM_CloseDevice(&amp));
  return 0;
}
