/* Prints the two filter catalogues that the library loaded, one filter a
 * line: index, then the five descriptor values. No amplifier is needed. */
#include <stdio.h>
#include <stdlib.h>

#include "tervola.h"

static int list(const char *title, BOOL(TERVOLA_CALL *get_count)(int32_t *),
                BOOL(TERVOLA_CALL *get_specs)(FilterSpec *)) {
  int32_t count = 0;
  if (!get_count(&count)) return 1;
  printf("%s: %d filters\n", title, (int)count);
  if (count == 0) return 0;
  FilterSpec *specs = malloc(sizeof(FilterSpec) * (size_t)count);
  if (specs == NULL || !get_specs(specs)) {
    free(specs);
    return 1;
  }
  for (int32_t i = 0; i < count; ++i)
    printf("  %3d  %g %g %g %g %g\n", (int)i, specs[i].value[0],
           specs[i].value[1], specs[i].value[2], specs[i].value[3],
           specs[i].value[4]);
  free(specs);
  return 0;
}

int main(void) {
  int failed = list("band-pass", OM_GetNumberOfFilter, OM_GetFilterSpec);
  failed |= list("notch", OM_GetNumberOfNotch, OM_GetNotchSpec);
  return failed;
}
