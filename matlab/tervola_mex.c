/* The one MEX file behind the tervola functions of Octave and MATLAB: the
 * .m functions call it with a command name first. It uses the library's
 * public C interface and its read ring only, and the MEX API that Octave's
 * mkoctfile --mex and MATLAB's mex share.
 *
 * Handles. An open amplifier is a slot of the table below; the .m side
 * holds its id, which names the slot and the opening that filled it, so a
 * handle closed (or from an earlier session) is told apart from a live one
 * and never reaches the library. Everything opened is closed when the MEX
 * file is cleared or Octave exits.
 *
 * Reads. 'start' posts the reads of a stream; 'next' waits for the oldest,
 * at most for the time it is given, so that the .m loop keeps control and
 * Ctrl-C takes effect between calls; 'stop' stops the amplifier and ends
 * every read before it returns (the ring frees nothing the driver may
 * still write). */
#include <math.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "mex.h"
#include "tervola.h"
#include "tervola_read_ring.h"

#define MAX_SLOTS 4
#define MAX_PORT 255
#define SERIAL_CHARS 13
#define ELECTRODES 20
#define CHANNELS 16

typedef struct Slot {
  HANDLE handle;    /* null: free */
  double id;        /* what the .m side holds */
  int port;         /* -1 when opened by serial number */
  char serial[SERIAL_CHARS + 1];
  int rate;         /* as configured; 0 until configured */
  size_t channels;  /* recorded channels */
  int trigger;      /* a trigger value follows the channels in each scan */
  size_t width;     /* values per scan: channels, plus the trigger value;
                       0 until configured */
  tervola_read_ring *ring; /* the reads of a running stream, or null */
  size_t read_scans;
  uint64_t next_scan; /* index of the next scan of the stream */
} Slot;

static Slot slots[MAX_SLOTS];
static double openings = 0; /* ids count up over the whole session */

/* The host's monotonic clock in seconds, the clock the time stamps of a
 * stream are fitted on. */
static double HostSeconds(void) {
#if defined(_WIN32)
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart / (double)frequency.QuadPart;
#else
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
#endif
}

static void Fail(const char *id, const char *format, const char *detail) {
  mexErrMsgIdAndTxt(id, format, detail ? detail : "");
}

/* The library's reason for the failure of `what`, as the error text. */
static void FailCall(const char *what) {
  uint16_t code = 0;
  char text[64] = "";
  OM_GetLastError(&code, text);
  if (code != 0)
    mexErrMsgIdAndTxt("tervola:failed", "%s failed: %s (error %u)", what, text,
                      (unsigned)code);
  mexErrMsgIdAndTxt("tervola:failed", "%s failed", what);
}

static void EndStream(Slot *slot) {
  if (slot->ring == NULL) return;
  OM_Stop(slot->handle);
  tervola_read_ring_destroy(slot->ring); /* ends the reads first */
  slot->ring = NULL;
}

static void CloseSlot(Slot *slot) {
  EndStream(slot);
  OM_CloseDevice(&slot->handle);
  memset(slot, 0, sizeof *slot);
}

static void CloseAll(void) {
  for (int i = 0; i < MAX_SLOTS; ++i)
    if (slots[i].handle != NULL) CloseSlot(&slots[i]);
}

static double ScalarArgument(const mxArray *value, const char *name) {
  if (value == NULL || !mxIsNumeric(value) || mxIsComplex(value) ||
      mxGetNumberOfElements(value) != 1)
    Fail("tervola:badArgument", "%s must be a real number", name);
  return mxGetScalar(value);
}

static double IntegerArgument(const mxArray *value, const char *name,
                              double low, double high) {
  const double number = ScalarArgument(value, name);
  if (number != floor(number) || number < low || number > high)
    mexErrMsgIdAndTxt("tervola:badArgument",
                      "%s must be a whole number from %g to %g", name, low,
                      high);
  return number;
}

/* The slot a handle's id names; an error for anything else. */
static Slot *SlotOf(const mxArray *value) {
  if (value == NULL || !mxIsDouble(value) || mxIsComplex(value) ||
      mxGetNumberOfElements(value) != 1)
    Fail("tervola:invalidHandle",
         "not a tervola handle: use the value tervola_open returns%s", "");
  const double id = mxGetScalar(value);
  for (int i = 0; i < MAX_SLOTS; ++i)
    if (slots[i].handle != NULL && slots[i].id == id) return &slots[i];
  if (id >= 1 && id <= openings && id == floor(id))
    Fail("tervola:closed", "the amplifier was closed%s", "");
  Fail("tervola:invalidHandle",
       "not a tervola handle: use the value tervola_open returns%s", "");
  return NULL;
}

static mxArray *Text(const char *text) { return mxCreateString(text); }

static void SerialOf(HANDLE handle, char serial[SERIAL_CHARS + 1]) {
  char buffer[32] = "";
  if (!OM_GetSerial(handle, buffer, sizeof buffer)) buffer[0] = 0;
  size_t length = 0;
  while (length < SERIAL_CHARS && buffer[length] != 0) ++length;
  memcpy(serial, buffer, length);
  serial[length] = 0;
}

/* {port, serial, hardware, backend, virtual} of every amplifier that can be
 * opened now. */
static void List(int nlhs, mxArray *plhs[]) {
  static const char *fields[] = {"port", "serial", "hardware", "backend",
                                 "virtual"};
  int ports[MAX_SLOTS];
  char serials[MAX_SLOTS][SERIAL_CHARS + 1];
  char backends[MAX_SLOTS][16];
  int found = 0;
  for (int port = 0; port <= MAX_PORT && found < MAX_SLOTS; ++port) {
    HANDLE handle = OM_OpenDevice(port);
    if (handle == NULL) continue;
    ports[found] = port;
    SerialOf(handle, serials[found]);
    snprintf(backends[found], sizeof backends[found], "%s",
             tervola_backend_name(handle));
    OM_CloseDevice(&handle);
    ++found;
  }
  (void)nlhs;
  plhs[0] = mxCreateStructMatrix(found, 1, 5, fields);
  for (int i = 0; i < found; ++i) {
    mxSetField(plhs[0], i, "port", mxCreateDoubleScalar(ports[i]));
    mxSetField(plhs[0], i, "serial", Text(serials[i]));
    /* The library opens only amplifiers of hardware version V2.0. */
    mxSetField(plhs[0], i, "hardware", Text("V2.0"));
    mxSetField(plhs[0], i, "backend", Text(backends[i]));
    mxSetField(plhs[0], i, "virtual",
               mxCreateLogicalScalar(strcmp(backends[i], "virtual") == 0));
  }
}

/* open(selector): a serial number (text), a port (number) or nothing for
 * the first amplifier found; returns id, port, serial, backend. */
static void Open(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  Slot *slot = NULL;
  for (int i = 0; i < MAX_SLOTS && slot == NULL; ++i)
    if (slots[i].handle == NULL) slot = &slots[i];
  if (slot == NULL)
    Fail("tervola:tooMany", "%s", "four amplifiers are open already");
  HANDLE handle = NULL;
  int port = -1;
  char wanted[64] = "";
  if (nrhs < 1 || mxIsEmpty(prhs[0])) {
    for (int p = 0; p <= MAX_PORT && handle == NULL; ++p)
      if ((handle = OM_OpenDevice(p)) != NULL) port = p;
    if (handle == NULL)
      Fail("tervola:notFound", "%s", "no amplifier found");
  } else if (mxIsChar(prhs[0])) {
    if (mxGetString(prhs[0], wanted, sizeof wanted) != 0 ||
        strlen(wanted) != SERIAL_CHARS)
      Fail("tervola:badArgument",
           "a serial number has %s characters, such as TV16-00000001", "13");
    handle = OM_OpenDeviceEx(wanted);
    if (handle == NULL)
      mexErrMsgIdAndTxt("tervola:notFound",
                        "no amplifier with serial number %s can be opened",
                        wanted);
  } else {
    port = (int)IntegerArgument(prhs[0], "the port", 0, MAX_PORT);
    handle = OM_OpenDevice(port);
    if (handle == NULL)
      mexErrMsgIdAndTxt("tervola:notFound",
                        "no amplifier on port %d can be opened", port);
  }
  slot->handle = handle;
  slot->id = ++openings;
  slot->port = port;
  SerialOf(handle, slot->serial);
  (void)nlhs;
  plhs[0] = mxCreateDoubleScalar(slot->id);
  plhs[1] = mxCreateDoubleScalar(port);
  plhs[2] = Text(slot->serial);
  plhs[3] = Text(tervola_backend_name(handle));
}

static mxArray *Catalogue(BOOL(TERVOLA_CALL *count_of)(int32_t *),
                          BOOL(TERVOLA_CALL *descriptors_of)(FilterSpec *)) {
  int32_t count = 0;
  if (!count_of(&count) || count < 0) count = 0;
  mxArray *table = mxCreateDoubleMatrix((size_t)count, 5, mxREAL);
  if (count == 0) return table;
  FilterSpec *descriptors = mxCalloc((size_t)count, sizeof *descriptors);
  if (!descriptors_of(descriptors)) FailCall("reading a filter catalogue");
  double *cells = mxGetPr(table);
  for (int32_t row = 0; row < count; ++row)
    for (int column = 0; column < 5; ++column)
      cells[row + (size_t)count * column] = descriptors[row].value[column];
  mxFree(descriptors);
  return table;
}

static void GroupsArgument(const mxArray *value, const char *name,
                           GroupFlags *groups) {
  if (value == NULL || !mxIsDouble(value) || mxGetNumberOfElements(value) != 4)
    Fail("tervola:badArgument", "%s needs four switches, groups A to D", name);
  for (int i = 0; i < 4; ++i)
    groups->group[i] = mxGetPr(value)[i] != 0 ? TRUE : FALSE;
}

/* configure(id, rate, channels, bandpass, notch, trigger, mode, ground,
 * reference): filters are catalogue indices (-1 none), checked by the .m
 * side; ground and reference are set in measure mode (mode 0) only. The
 * order is the one the amplifier takes. */
static void Configure(int nrhs, const mxArray *prhs[]) {
  if (nrhs != 9) Fail("tervola:usage", "%s", "configure takes 9 arguments");
  Slot *slot = SlotOf(prhs[0]);
  if (slot->ring != NULL)
    Fail("tervola:busy", "%s", "stop the stream before configuring");
  const int rate = (int)IntegerArgument(prhs[1], "rate", 1, 38400);
  const size_t count = mxGetNumberOfElements(prhs[2]);
  if (!mxIsDouble(prhs[2]) || count < 1 || count > CHANNELS)
    Fail("tervola:badArgument", "%s", "channels are 1 to 16 channel numbers");
  uint8_t channels[CHANNELS];
  for (size_t i = 0; i < count; ++i) {
    const double channel = mxGetPr(prhs[2])[i];
    if (channel != floor(channel) || channel < 1 || channel > CHANNELS)
      Fail("tervola:badArgument", "%s", "channels are numbered 1 to 16");
    channels[i] = (uint8_t)channel;
  }
  const int bandpass = (int)IntegerArgument(prhs[3], "bandpass", -1, 1e9);
  const int notch = (int)IntegerArgument(prhs[4], "notch", -1, 1e9);
  const int trigger = ScalarArgument(prhs[5], "trigger") != 0;
  const int mode = (int)IntegerArgument(prhs[6], "mode", 0, 3);
  GroupFlags ground, reference;
  GroupsArgument(prhs[7], "ground", &ground);
  GroupsArgument(prhs[8], "reference", &reference);

  HANDLE h = slot->handle;
  slot->width = 0; /* unknown until every step has been taken */
  if (!OM_SetChannels(h, channels, (uint8_t)count))
    FailCall("setting the channel list");
  if (!OM_SetSampleRate(h, (uint16_t)rate)) FailCall("setting the rate");
  if (!OM_EnableTriggerLine(h, (uint8_t)trigger))
    FailCall("switching the trigger line");
  for (size_t i = 0; i < count; ++i) {
    if (!OM_SetBandPass(h, channels[i], bandpass))
      FailCall("setting the band-pass filter");
    if (!OM_SetNotch(h, channels[i], notch)) FailCall("setting the notch");
  }
  ChannelMap16 none;
  memset(&none, 0, sizeof none);
  if (!OM_SetBipolar(h, none)) FailCall("clearing the bipolar derivations");
  if (!OM_SetMode(h, (uint8_t)mode)) FailCall("setting the operating mode");
  if (mode == 0 &&
      (!OM_SetGround(h, ground) || !OM_SetReference(h, reference)))
    FailCall("setting ground and reference");
  slot->rate = rate;
  slot->channels = count;
  slot->trigger = trigger;
  slot->width = count + (size_t)trigger;
}

/* state(id): {rate, channels, trigger, streaming} as configured; rate 0
 * before configure and after a procedure reconfigured the amplifier. */
static void State(mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  static const char *fields[] = {"rate", "channels", "trigger", "streaming"};
  if (nrhs != 1) Fail("tervola:usage", "%s", "state takes a handle");
  const Slot *slot = SlotOf(prhs[0]);
  const int configured = slot->width != 0;
  plhs[0] = mxCreateStructMatrix(1, 1, 4, fields);
  mxSetField(plhs[0], 0, "rate",
             mxCreateDoubleScalar(configured ? slot->rate : 0));
  mxSetField(plhs[0], 0, "channels",
             mxCreateDoubleScalar(configured ? (double)slot->channels : 0));
  mxSetField(plhs[0], 0, "trigger",
             mxCreateLogicalScalar(configured && slot->trigger));
  mxSetField(plhs[0], 0, "streaming", mxCreateLogicalScalar(slot->ring != NULL));
}

/* start(id, scans_per_read, reads): posts the reads and starts. */
static void Start(int nrhs, const mxArray *prhs[]) {
  if (nrhs != 3) Fail("tervola:usage", "%s", "start takes 3 arguments");
  Slot *slot = SlotOf(prhs[0]);
  if (slot->width == 0)
    Fail("tervola:notConfigured", "%s",
         "configure the amplifier first (tervola_configure)");
  if (slot->ring != NULL) Fail("tervola:busy", "%s", "a stream is running");
  const size_t scans = (size_t)IntegerArgument(prhs[1], "scans per read", 1,
                                               65535);
  const size_t reads = (size_t)IntegerArgument(prhs[2], "reads", 1, 64);
  if (!OM_SetBufferSize(slot->handle, (uint16_t)scans))
    FailCall("setting the transfer buffer size");
  slot->ring = tervola_read_ring_create(
      slot->handle, (uint32_t)reads, tervola_read_ring_read_bytes((uint16_t)scans, (uint32_t)slot->width));
  if (slot->ring == NULL)
    Fail("tervola:failed", "%s", "the reads could not be set up");
  slot->read_scans = scans;
  slot->next_scan = 0;
  if (!tervola_read_ring_post_all(slot->ring) || !OM_Start(slot->handle)) {
    EndStream(slot);
    FailCall("starting acquisition");
  }
}

/* next(id, timeout_ms): [values (width x scans), first_scan, lost, done]
 * where done is the host's monotonic time when the read completed; empty
 * values when no read completed in time. */
static void Next(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (nrhs != 2) Fail("tervola:usage", "%s", "next takes 2 arguments");
  Slot *slot = SlotOf(prhs[0]);
  if (slot->ring == NULL)
    Fail("tervola:notStarted", "%s", "no stream is running");
  const DWORD timeout =
      (DWORD)IntegerArgument(prhs[1], "the time-out", 0, 3600e3);
  tervola_read_block done;
  const int status = tervola_read_ring_next(slot->ring, timeout, &done);
  (void)nlhs;
  plhs[1] = mxCreateDoubleScalar((double)slot->next_scan);
  if (status == TERVOLA_READ_PENDING) {
    plhs[0] = mxCreateDoubleMatrix(slot->width, 0, mxREAL);
    plhs[2] = mxCreateDoubleScalar(0);
    plhs[3] = mxCreateDoubleScalar(HostSeconds());
    return;
  }
  if (status != TERVOLA_READ_SAMPLES) {
    EndStream(slot);
    Fail("tervola:unplugged", "%s",
         "the amplifier stopped delivering: the stream has ended");
  }
  const double arrived = HostSeconds();
  const size_t scan_bytes = 4 * slot->width;
  const size_t scans = done.bytes / scan_bytes;
  const size_t lost = slot->read_scans > scans ? slot->read_scans - scans : 0;
  mxArray *values = mxCreateDoubleMatrix(slot->width, scans, mxREAL);
  double *out = mxGetPr(values);
  for (size_t i = 0; i < scans * slot->width; ++i) out[i] = done.samples[i];
  /* The samples stay valid until the read is posted again. */
  if (!tervola_read_ring_post(slot->ring)) {
    EndStream(slot);
    Fail("tervola:unplugged", "%s",
         "the amplifier stopped delivering: the stream has ended");
  }
  plhs[0] = values;
  plhs[2] = mxCreateDoubleScalar((double)lost);
  plhs[3] = mxCreateDoubleScalar(arrived);
  slot->next_scan += scans + lost;
}

static void Impedance(int nlhs, mxArray *plhs[], int nrhs,
                      const mxArray *prhs[]) {
  if (nrhs != 2) Fail("tervola:usage", "%s", "impedance takes 2 arguments");
  Slot *slot = SlotOf(prhs[0]);
  if (slot->ring != NULL)
    Fail("tervola:busy", "%s", "stop the stream before measuring");
  const size_t count = mxGetNumberOfElements(prhs[1]);
  if (!mxIsDouble(prhs[1]) || count == 0)
    Fail("tervola:badArgument", "%s", "electrodes are numbered 1 to 20");
  for (size_t i = 0; i < count; ++i) {
    const double electrode = mxGetPr(prhs[1])[i];
    if (electrode != floor(electrode) || electrode < 1 ||
        electrode > ELECTRODES)
      Fail("tervola:badArgument", "%s", "electrodes are numbered 1 to 20");
  }
  mxArray *ohms = mxCreateDoubleMatrix(1, count, mxREAL);
  slot->width = 0; /* the procedure reconfigures the amplifier */
  for (size_t i = 0; i < count; ++i) {
    double value = 0;
    if (!OM_GetImpedance(slot->handle, (uint8_t)mxGetPr(prhs[1])[i], &value))
      FailCall("measuring an impedance");
    mxGetPr(ohms)[i] = value;
  }
  (void)nlhs;
  plhs[0] = ohms;
}

static void Calibrate(int nlhs, mxArray *plhs[], int nrhs,
                      const mxArray *prhs[]) {
  if (nrhs != 2) Fail("tervola:usage", "%s", "calibrate takes 2 arguments");
  Slot *slot = SlotOf(prhs[0]);
  if (slot->ring != NULL)
    Fail("tervola:busy", "%s", "stop the stream before calibrating");
  const int store = ScalarArgument(prhs[1], "store") != 0;
  ScaleTable table;
  slot->width = 0;
  if (!OM_Calibrate(slot->handle, &table)) FailCall("calibrating");
  if (store && !OM_SetScale(slot->handle, &table))
    FailCall("storing the scaling table");
  mxArray *factors = mxCreateDoubleMatrix(1, CHANNELS, mxREAL);
  mxArray *offsets = mxCreateDoubleMatrix(1, CHANNELS, mxREAL);
  for (int i = 0; i < CHANNELS; ++i) {
    mxGetPr(factors)[i] = table.factor[i];
    mxGetPr(offsets)[i] = table.offset[i];
  }
  (void)nlhs;
  plhs[0] = factors;
  plhs[1] = offsets;
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  mexAtExit(CloseAll);
  char command[32] = "";
  if (nrhs < 1 || !mxIsChar(prhs[0]) ||
      mxGetString(prhs[0], command, sizeof command) != 0)
    Fail("tervola:usage", "%s",
         "tervola_mex is called by the tervola_* functions");
  const int rest = nrhs - 1;
  const mxArray **args = prhs + 1;
  if (strcmp(command, "list") == 0) {
    List(nlhs, plhs);
  } else if (strcmp(command, "open") == 0) {
    Open(nlhs, plhs, rest, args);
  } else if (strcmp(command, "close") == 0) {
    if (rest != 1) Fail("tervola:usage", "%s", "close takes a handle");
    CloseSlot(SlotOf(args[0]));
  } else if (strcmp(command, "filters") == 0) {
    plhs[0] = Catalogue(OM_GetNumberOfFilter, OM_GetFilterSpec);
    plhs[1] = Catalogue(OM_GetNumberOfNotch, OM_GetNotchSpec);
  } else if (strcmp(command, "configure") == 0) {
    Configure(rest, args);
  } else if (strcmp(command, "start") == 0) {
    Start(rest, args);
  } else if (strcmp(command, "next") == 0) {
    Next(nlhs, plhs, rest, args);
  } else if (strcmp(command, "stop") == 0) {
    if (rest != 1) Fail("tervola:usage", "%s", "stop takes a handle");
    EndStream(SlotOf(args[0]));
  } else if (strcmp(command, "state") == 0) {
    State(plhs, rest, args);
  } else if (strcmp(command, "in_flight") == 0) {
    /* Reads not yet completed, over every open amplifier and the orphans
     * the library still holds: 0 once every stream has ended cleanly. */
    size_t posted = tervola_read_ring_reclaim_orphans();
    for (int i = 0; i < MAX_SLOTS; ++i)
      if (slots[i].ring != NULL) posted += tervola_read_ring_posted(slots[i].ring);
    plhs[0] = mxCreateDoubleScalar((double)posted);
  } else if (strcmp(command, "impedance") == 0) {
    Impedance(nlhs, plhs, rest, args);
  } else if (strcmp(command, "calibrate") == 0) {
    Calibrate(nlhs, plhs, rest, args);
  } else {
    Fail("tervola:usage", "tervola_mex has no command '%s'", command);
  }
}
