/* The filter catalogues of TERVOLA.DLL come from the table files in the
 * Windows system directory, the normal or the 38 kHz variant as the
 * registry value "Enable 38kHz" selects (filter_tables.sh sets it with
 * Wine's reg tool before each run).
 *
 * Usage: filter_tables normal|38k
 *
 * Writes the four table files, each with its own number of filters and
 * descriptor values, into the directory GetSystemDirectoryA names, then
 * loads the DLL (the tables are read at load) and checks that both
 * catalogues are those of the expected variant. The files are removed
 * again before it exits. */
#include <stdio.h>
#include <string.h>

#include "tervola.h"

enum { kRecordDoubles = 23 };

struct TableFile {
  const char *name;
  int filters;
  double first_value; /* descriptor value 0 of filter i is first_value + i */
};

static const struct TableFile kBandpass = {"DSPfilter.bin", 3, 1000.0};
static const struct TableFile kBandpass38k = {"DSPfilter38k.bin", 5, 38000.0};
static const struct TableFile kNotch = {"DSPNotchfilter.bin", 2, 50.0};
static const struct TableFile kNotch38k = {"DSPNotchfilter38k.bin", 4, 380.0};

static char system_directory[MAX_PATH];

static void PathOf(const struct TableFile *file, char *path) {
  snprintf(path, MAX_PATH, "%s\\%s", system_directory, file->name);
}

static int Write(const struct TableFile *file) {
  char path[MAX_PATH];
  PathOf(file, path);
  FILE *out = fopen(path, "wb");
  if (out == NULL) return 0;
  fputs("test catalogue\nEOH\n", out);
  for (int i = 0; i < file->filters; ++i) {
    double record[kRecordDoubles] = {file->first_value + i, 1.0, 2.0, 3.0, 4.0};
    fwrite(record, sizeof record, 1, out);
  }
  return fclose(out) == 0;
}

static void Remove(const struct TableFile *file) {
  char path[MAX_PATH];
  PathOf(file, path);
  DeleteFileA(path);
}

typedef BOOL(WINAPI *CountFunction)(int32_t *);
typedef BOOL(WINAPI *DescriptorFunction)(FilterSpec *);

/* 1 when the catalogue that `count` and `describe` report is `expected`. */
static int IsCatalogue(const char *kind, CountFunction count,
                       DescriptorFunction describe,
                       const struct TableFile *expected) {
  int32_t filters = -1;
  FilterSpec descriptor[8];
  memset(descriptor, 0, sizeof descriptor);
  if (count == NULL || describe == NULL || !count(&filters) ||
      filters != expected->filters || !describe(descriptor)) {
    fprintf(stderr, "%s: %d filters, expected %d from %s\n", kind, (int)filters,
            expected->filters, expected->name);
    return 0;
  }
  for (int i = 0; i < filters; ++i) {
    if (descriptor[i].value[0] != (float)(expected->first_value + i)) {
      fprintf(stderr, "%s: filter %d has value %g, expected %g from %s\n", kind,
              i, (double)descriptor[i].value[0], expected->first_value + i,
              expected->name);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2 || (strcmp(argv[1], "normal") && strcmp(argv[1], "38k"))) {
    fprintf(stderr, "usage: filter_tables normal|38k\n");
    return 2;
  }
  const int switched = strcmp(argv[1], "38k") == 0;
  UINT length = GetSystemDirectoryA(system_directory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  if (!Write(&kBandpass) || !Write(&kBandpass38k) || !Write(&kNotch) ||
      !Write(&kNotch38k)) {
    fprintf(stderr, "cannot write the table files into %s\n", system_directory);
    return 2;
  }

  int passed = 0;
  HMODULE dll = LoadLibraryA("TERVOLA.DLL");
  if (dll != NULL) {
    passed =
        IsCatalogue(
            "band-pass",
            (CountFunction)(void *)GetProcAddress(dll, "OM_GetNumberOfFilter"),
            (DescriptorFunction)(void *)GetProcAddress(dll, "OM_GetFilterSpec"),
            switched ? &kBandpass38k : &kBandpass) &
        IsCatalogue(
            "notch",
            (CountFunction)(void *)GetProcAddress(dll, "OM_GetNumberOfNotch"),
            (DescriptorFunction)(void *)GetProcAddress(dll, "OM_GetNotchSpec"),
            switched ? &kNotch38k : &kNotch);
    FreeLibrary(dll);
  } else {
    fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError());
  }

  Remove(&kBandpass);
  Remove(&kBandpass38k);
  Remove(&kNotch);
  Remove(&kNotch38k);
  printf("%s catalogues from %s: %s\n", argv[1], system_directory,
         passed ? "passed" : "failed");
  return passed ? 0 : 1;
}
