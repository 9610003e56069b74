/* A program that writes a recording with the installed file writer: one
 * second of two channels at 256 Hz into a BDF+ file, read back for its
 * length. Exit status 0 when the file holds the second. */
#include <stdio.h>
#include <stdlib.h>

#include "tervola_file.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "consumer.bdf";
  const char* labels[] = {"EEG Fp1", "EEG Fp2"};
  struct tervola_file_header header = {0};
  char error[200] = "";
  float values[2 * 256];
  header.format = tervola_file_format_of_name(path);
  header.signals = 2;
  header.labels = labels;
  header.sample_rate = 256;
  header.annotation_signals = 1;
  tervola_file* file = tervola_file_create(path, &header, 1, error,
                                           sizeof error);
  if (file == NULL) {
    fprintf(stderr, "write_file: %s\n", error);
    return 1;
  }
  for (int i = 0; i < 2 * 256; ++i) values[i] = (float)(i % 100);
  tervola_file_set_start_time(file, 0);
  if (!tervola_file_append(file, values, 256, 2, error, sizeof error) ||
      !tervola_file_close(file, error, sizeof error)) {
    fprintf(stderr, "write_file: %s\n", error);
    tervola_file_free(file);
    return 1;
  }
  const uint64_t written = tervola_file_scans_written(file);
  tervola_file_free(file);
  printf("write_file: %llu scans in %s\n", (unsigned long long)written, path);
  return written == 256 ? 0 : 1;
}
