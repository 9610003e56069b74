/* Reads a BDF+/EDF+ file with EDFlib's own reader and prints what it finds,
 * one "key value" line each, for the tool's tests to compare:
 *   filetype N            0 EDF, 1 EDF+, 2 BDF, 3 BDF+
 *   signals N
 *   duration SECONDS
 *   signal INDEX RATE UNIT PHYS_MIN PHYS_MAX SAMPLES MEAN LABEL
 *   annotation ONSET DURATION TEXT   (DURATION -1 when none)
 *   header FIELD TEXT     the subject and recording subfields
 *   transducer INDEX TEXT, prefilter INDEX TEXT   of each signal
 */
#include <edflib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: edf_summary FILE\n");
    return 2;
  }
  static struct edf_hdr_struct header;
  if (edfopen_file_readonly(argv[1], &header, EDFLIB_READ_ALL_ANNOTATIONS) !=
      0) {
    fprintf(stderr, "edf_summary: EDFlib cannot read %s (error %d)\n", argv[1],
            header.filetype);
    return 1;
  }
  const double units = (double)EDFLIB_TIME_DIMENSION;
  const double record_s = (double)header.datarecord_duration / units;
  printf("filetype %d\n", header.filetype);
  printf("signals %d\n", header.edfsignals);
  printf("duration %.6f\n", (double)header.file_duration / units);
  for (int s = 0; s < header.edfsignals; ++s) {
    const struct edf_param_struct* p = &header.signalparam[s];
    double* samples = malloc(sizeof(double) * (size_t)(p->smp_in_file + 1));
    const int read = edfread_physical_samples(header.handle, s,
                                              (int)p->smp_in_file, samples);
    if (samples == NULL || read != p->smp_in_file) {
      fprintf(stderr, "edf_summary: signal %d: read %d of %lld samples\n", s,
              read, p->smp_in_file);
      return 1;
    }
    double sum = 0;
    for (int i = 0; i < read; ++i) sum += samples[i];
    free(samples);
    printf("signal %d %.6f %s %.3f %.3f %lld %.6f %s\n", s,
           p->smp_in_datarecord / record_s, p->physdimension, p->phys_min,
           p->phys_max, p->smp_in_file, read ? sum / read : 0.0, p->label);
  }
  const struct {
    const char* name;
    const char* text;
  } fields[] = {{"subject_code", header.patientcode},
                {"subject_name", header.patient_name},
                {"sex", header.gender},
                {"birthdate", header.birthdate},
                {"technician", header.technician},
                {"equipment", header.equipment},
                {"recording", header.recording_additional}};
  for (size_t f = 0; f < sizeof fields / sizeof fields[0]; ++f)
    printf("header %s %s\n", fields[f].name, fields[f].text);
  for (int s = 0; s < header.edfsignals; ++s) {
    printf("transducer %d %s\n", s, header.signalparam[s].transducer);
    printf("prefilter %d %s\n", s, header.signalparam[s].prefilter);
  }
  for (long long n = 0; n < header.annotations_in_file; ++n) {
    struct edf_annotation_struct a;
    if (edf_get_annotation(header.handle, (int)n, &a) != 0) return 1;
    printf("annotation %.6f %.6f %s\n", (double)a.onset / units,
           a.duration_l < 0 ? -1.0 : (double)a.duration_l / units,
           a.annotation);
  }
  edfclose_file(header.handle);
  return 0;
}
