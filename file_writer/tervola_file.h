/* The file writer of the tervola tool as a C interface
 * (libtervola_file.so), so that a program in another language writes the
 * same BDF+ and EDF+ files as the tool. No call throws; failures are return
 * values, with the reason written into `error` (`error_size` bytes, always
 * terminated) where a call takes one. */
#ifndef TERVOLA_FILE_H_
#define TERVOLA_FILE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TERVOLA_FILE_BDF_PLUS 0 /* 24-bit */
#define TERVOLA_FILE_EDF_PLUS 1 /* 16-bit */

/* What a file holds and its header says. Text fields may be NULL or empty:
 * the subject fields are then written as "X", unknown. */
struct tervola_file_header {
  int format;                /* TERVOLA_FILE_BDF_PLUS or _EDF_PLUS */
  int signals;               /* recorded channels */
  const char* const* labels; /* `signals` labels, such as "EEG Fp1" */
  int sample_rate;           /* scans per second */
  double range_uv;           /* physical range -range..+range; 0: default */
  const char* transducer;
  const char* prefilter;
  const char* subject_code;
  const char* subject_name;
  char subject_sex;              /* 'M', 'F' or 0 */
  const char* subject_birthdate; /* YYYY-MM-DD */
  const char* recording;
  const char* technician;
  const char* equipment;
  int annotation_signals; /* room for annotations per data record; >= 1 */
  /* Nonzero: each scan holds one more float after the signals, the trigger
   * lines, written as an annotation "trigger N" per stretch of scans with
   * the same nonzero value N. */
  int trigger;
};

typedef struct tervola_file tervola_file;

/* The format a file name asks for (".bdf", ".edf", any case); -1 for
 * another name. */
int tervola_file_format_of_name(const char* path);

/* The label of amplifier channel `channel` (1 to 16) in a montage
 * ("10-20", "numbered"); 0 for an unknown montage or channel. */
int tervola_file_montage_label(const char* montage, int channel, char* label,
                               size_t label_size);

/* Starts writing `target` under a temporary name beside it; it takes the
 * target's name in tervola_file_close. An existing target is refused
 * unless `replace`. NULL on failure. */
tervola_file* tervola_file_create(const char* target,
                                  const struct tervola_file_header* header,
                                  int replace, char* error, size_t error_size);

/* The start of the recording, before the first samples. */
void tervola_file_set_start_time(tervola_file* file, int64_t unix_seconds);

/* Appends `scans` scans of one float per signal (µV), and the trigger
 * value when the header says so, `stride` floats apart. 0 when the file falls
 * behind: the recording should end. */
int tervola_file_append(tervola_file* file, const float* values, size_t scans,
                        size_t stride, char* error, size_t error_size);

/* An annotation (UTF-8) at `onset_s` from the first sample; a negative
 * duration is none. 0 when it was refused. */
int tervola_file_annotate(tervola_file* file, double onset_s, double duration_s,
                          const char* text);

/* Finishes the file and gives it the target's name. 0 when not everything
 * reached the file or it keeps the temporary name: tervola_file_path
 * says where the data is. A file without one whole data record is
 * removed. */
int tervola_file_close(tervola_file* file, char* error, size_t error_size);

/* Where the data is: the temporary name until closed. */
const char* tervola_file_path(const tervola_file* file);
int tervola_file_scans_per_record(const tervola_file* file);
uint64_t tervola_file_scans_written(const tervola_file* file);
uint64_t tervola_file_clipped_values(const tervola_file* file);
/* The scans appended after the last whole data record: they wait for the
 * rest of it, and are left out of the file when it is closed. */
uint64_t tervola_file_scans_left_out(const tervola_file* file);

/* Frees the writer; a file not closed yet is removed. */
void tervola_file_free(tervola_file* file);

/* Where a recorded file goes in a BIDS dataset, and what the recording
 * knew that the file does not say. Optional text fields may be NULL or
 * empty; labels are letters and digits. */
struct tervola_file_bids_target {
  const char* root;         /* the dataset's folder, made when missing */
  const char* subject;      /* required */
  const char* session;      /* optional */
  const char* task;         /* required */
  const char* run;          /* optional; digits */
  const char* acquisition;  /* optional */
  double line_frequency_hz; /* 0: the notch filter's, when there is one */
  int age_years;            /* negative: from the file's birth date */
  char sex;                 /* 'M', 'F', or 0: as the file says */
  int replace; /* nonzero: a recording the dataset holds is replaced */
  /* The amplifiers that recorded: `amplifiers` serials (0: as the file's
   * equipment field says), virtual or not, and the hardware version of the
   * first (NULL: not known). */
  int amplifiers;
  const char* const* serials;
  int is_virtual;
  const char* hardware_version;
  /* The groups whose reference and ground switches were on, bit 0 group A
   * to bit 3 group D; negative outside measure mode (not said). */
  int reference_groups;
  int ground_groups;
  /* The amplifier channel (1 to 16) of each of the file's signals, in
   * order; with `impedance_ohm` (16 values, electrode 1 first; a negative
   * or NaN value: not measured, NULL: none) their electrodes' impedances
   * measured before the recording. */
  int channels;
  const int* channel_numbers;
  const double* impedance_ohm;
  /* Channels whose impedance is higher are marked bad; negative: none. */
  double bad_above_kohm;
};

/* Converts the BDF+/EDF+ file at `path` into a recording of the BIDS
 * dataset under target->root, as `tervola record --bids` writes one: the
 * file copied under its BIDS name (written into `data_file`), its
 * sidecars, and its rows in the dataset's shared tables, which are
 * extended, never rewritten. A recording the dataset holds already is
 * refused unless target->replace. 0 with the reason on failure. */
int tervola_file_to_bids(const char* path,
                         const struct tervola_file_bids_target* target,
                         char* data_file, size_t data_file_size, char* error,
                         size_t error_size);

#ifdef __cplusplus
}
#endif

#endif /* TERVOLA_FILE_H_ */
