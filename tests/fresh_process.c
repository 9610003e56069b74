/* What a process sees before anything failed. A C program, so that it also
 * shows the public header compiling as C. */
#include <stdio.h>
#include <string.h>

#include "tervola.h"

int main(void) {
  uint16_t code = 99;
  char text[54] = "junk";
  if (!OM_GetLastError(&code, text) || code != 0 || strcmp(text, "") != 0) {
    fprintf(stderr, "fresh register: code %u text \"%s\"\n", code, text);
    return 1;
  }
  if (OM_GetDriverVersion() != 2.0f) {
    fprintf(stderr, "driver version %f\n", OM_GetDriverVersion());
    return 1;
  }
  printf("1 passed, 0 failed\n");
  return 0;
}
