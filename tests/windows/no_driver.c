/* TERVOLA.DLL on a Windows without the amplifier's driver, linked through
 * its import library. Without the virtual amplifier the library talks only
 * to the driver, which is absent: the open functions find no interface and
 * return null without touching the error register. The virtual amplifier
 * is turned on and off through the live process environment (not the C
 * runtime's copy of it): on while TERVOLA_VIRTUAL is set, also to an
 * empty text. */
#include <stdio.h>
#include <string.h>

#include "tervola.h"

static int failures = 0;

#define EXPECT(condition)                                     \
  do {                                                        \
    if (!(condition)) {                                       \
      fprintf(stderr, "line %d: %s\n", __LINE__, #condition); \
      ++failures;                                             \
    }                                                         \
  } while (0)

static uint16_t LastCode(char *text) {
  uint16_t code = 0;
  OM_GetLastError(&code, text);
  return code;
}

/* Nothing opens, by any port or serial, and the register keeps code 2. */
static void ExpectNoDevice(void) {
  const int32_t ports[] = {0, 1, 255};
  for (unsigned i = 0; i < sizeof ports / sizeof ports[0]; ++i)
    EXPECT(OM_OpenDevice(ports[i]) == NULL);
  EXPECT(OM_OpenDeviceEx("TV16-00000001") == NULL);
  char text[54];
  EXPECT(LastCode(text) == 2);
  EXPECT(strcmp(text, "invalid handle") == 0);
}

int main(void) {
  SetEnvironmentVariableA("TERVOLA_VIRTUAL", NULL);
  EXPECT(OM_GetDriverVersion() == 2.0f);

  /* A known code in the register, to see that the opens leave it. */
  EXPECT(!OM_ResetTransfer(INVALID_HANDLE_VALUE));
  ExpectNoDevice();

  /* Set but empty: one virtual amplifier with the default settings. */
  SetEnvironmentVariableA("TERVOLA_VIRTUAL", "");
  HANDLE default_amplifier = OM_OpenDevice(1);
  EXPECT(default_amplifier != NULL);
  EXPECT(OM_CloseDevice(&default_amplifier));

  SetEnvironmentVariableA("TERVOLA_VIRTUAL", "amplifiers=1;amp1.port=3");
  HANDLE virtual_amplifier = OM_OpenDevice(3);
  EXPECT(virtual_amplifier != NULL);
  char serial[14] = "";
  EXPECT(OM_GetSerial(virtual_amplifier, serial, sizeof serial));
  EXPECT(strcmp(serial, "TV16-00000001") == 0);
  EXPECT(OM_CloseDevice(&virtual_amplifier));
  EXPECT(virtual_amplifier == NULL);

  SetEnvironmentVariableA("TERVOLA_VIRTUAL", NULL);
  ExpectNoDevice();

  printf("%s\n", failures == 0 ? "passed" : "failed");
  return failures == 0 ? 0 : 1;
}
