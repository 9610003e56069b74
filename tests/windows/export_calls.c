/* Loads TERVOLA.DLL as an application does without its import library:
 * LoadLibrary, then every export by name and by ordinal (the two must give
 * the same address), and calls each one through a pointer declared WINAPI
 * with the argument types the interface fixes, records by value included.
 * With the standard calling convention of 32-bit Windows the callee removes
 * its arguments, so the stack pointer is the same before and after every
 * call; a callee that removes too few or too many bytes (another
 * convention, or a record taken by pointer) leaves it moved. 64-bit Windows
 * has one convention, in which the caller owns the stack: there the check
 * holds by construction, and the test shows that each export is found by
 * name and ordinal and returns through a pointer of its declared type.
 *
 * The stack pointer is read by inline assembly right before and right after
 * each call. This file is compiled without optimisation, so the compiler
 * pushes the arguments of each call just before it and defers no stack
 * adjustment past it: between the two reads the stack moves only by the
 * call itself.
 *
 * No virtual amplifier and no driver: every device argument is a null or
 * invalid handle, so each call returns at once. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tervola.h"

_Static_assert(sizeof(ChannelMap16) == 16, "ChannelMap16 is 16 bytes");
_Static_assert(sizeof(GroupFlags) == 16, "GroupFlags is 16 bytes");
_Static_assert(sizeof(DacSettings) == 8, "DacSettings is 8 bytes");

#if defined(__x86_64__)
#define READ_STACK_POINTER(into) __asm__ volatile("movq %%rsp, %0" : "=r"(into))
#else
#define READ_STACK_POINTER(into) __asm__ volatile("movl %%esp, %0" : "=r"(into))
#endif

static int failures = 0;

static FARPROC Resolve(HMODULE dll, const char *name, WORD ordinal) {
  FARPROC by_name = GetProcAddress(dll, name);
  FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
  if (by_name == NULL || by_name != by_ordinal) {
    fprintf(stderr, "%s: by name %p, by ordinal %u %p\n", name, (void *)by_name,
            ordinal, (void *)by_ordinal);
    ++failures;
    return NULL;
  }
  return by_name;
}

static void CheckStack(const char *call, uintptr_t before, uintptr_t after) {
  if (before != after) {
    fprintf(stderr, "%s: stack pointer moved by %ld bytes\n", call,
            (long)(after - before));
    ++failures;
  }
}

/* Resolves export `name` at `ordinal` into a pointer of type `type` and, if
 * found, evaluates `call` (which uses the pointer `fn`) with the stack
 * pointer read around it. */
#define CHECK_EXPORT(name, ordinal, type, call)                 \
  do {                                                          \
    __typeof__(type) fn =                                       \
        (__typeof__(type))(void *)Resolve(dll, #name, ordinal); \
    if (fn != NULL) {                                           \
      uintptr_t sp_before, sp_after;                            \
      READ_STACK_POINTER(sp_before);                            \
      call;                                                     \
      READ_STACK_POINTER(sp_after);                             \
      CheckStack(#name, sp_before, sp_after);                   \
      ++checked;                                                \
    }                                                           \
  } while (0)

int main(void) {
  SetEnvironmentVariableA("TERVOLA_VIRTUAL", NULL);
  HMODULE dll = LoadLibraryA("TERVOLA.DLL");
  if (dll == NULL) {
    fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError());
    return 1;
  }

  const HANDLE none = INVALID_HANDLE_VALUE;
  HANDLE null_handle = NULL;
  int checked = 0;
  BOOL ok = FALSE;
  HANDLE opened = NULL;
  float version = 0.0f;
  char text[64];
  uint8_t byte = 0;
  uint16_t code = 0;
  int32_t count = 0;
  double impedance = 0.0;
  uint8_t list[1] = {1};
  uint8_t read_buffer[TERVOLA_READ_HEADER_SIZE];
  OVERLAPPED overlapped;
  memset(&overlapped, 0, sizeof overlapped);
  DigitalIOState lines;
  GroupFlags groups = {{1, 0, 1, 0}};
  ChannelMap16 map = {{0}};
  DacSettings dac = {3, 100, 20, 2047};
  ScaleTable scale;
  memset(&scale, 0, sizeof scale);
  FilterSpec descriptors[256];
  void *vr_arguments[1] = {&count};

  CHECK_EXPORT(OM_GetDriverVersion, 1, float(WINAPI *)(void), version = fn());
  CHECK_EXPORT(OM_OpenDevice, 2, HANDLE(WINAPI *)(int32_t), opened = fn(1));
  CHECK_EXPORT(OM_CloseDevice, 3, BOOL(WINAPI *)(HANDLE *),
               ok = fn(&null_handle));
  CHECK_EXPORT(OM_GetData, 4,
               BOOL(WINAPI *)(HANDLE, void *, uint32_t, OVERLAPPED *),
               ok = fn(none, read_buffer, sizeof read_buffer, &overlapped));
  CHECK_EXPORT(OM_SetBufferSize, 5, BOOL(WINAPI *)(HANDLE, uint16_t),
               ok = fn(none, 512));
  CHECK_EXPORT(OM_SetSampleRate, 6, BOOL(WINAPI *)(HANDLE, uint16_t),
               ok = fn(none, 512));
  CHECK_EXPORT(OM_Start, 7, BOOL(WINAPI *)(HANDLE), ok = fn(none));
  CHECK_EXPORT(OM_Stop, 8, BOOL(WINAPI *)(HANDLE), ok = fn(none));
  CHECK_EXPORT(OM_SetChannels, 9,
               BOOL(WINAPI *)(HANDLE, const uint8_t *, uint8_t),
               ok = fn(none, list, 1));
  CHECK_EXPORT(OM_SetDigitalOut, 10, BOOL(WINAPI *)(HANDLE, uint8_t, uint8_t),
               ok = fn(none, 1, 1));
  CHECK_EXPORT(OM_GetDigitalIO, 11, BOOL(WINAPI *)(HANDLE, DigitalIOState *),
               ok = fn(none, &lines));
  CHECK_EXPORT(OM_GetLastError, 12, BOOL(WINAPI *)(uint16_t *, char *),
               ok = fn(&code, text));
  CHECK_EXPORT(OM_ResetTransfer, 13, BOOL(WINAPI *)(HANDLE), ok = fn(none));
  /* Counted first, so that the descriptor buffer is known to be large
   * enough for whatever catalogue the system directory holds. */
  CHECK_EXPORT(OM_GetNumberOfFilter, 15, BOOL(WINAPI *)(int32_t *),
               ok = fn(&count));
  if (count <= 256)
    CHECK_EXPORT(OM_GetFilterSpec, 14, BOOL(WINAPI *)(FilterSpec *),
                 ok = fn(descriptors));
  CHECK_EXPORT(OM_SetBandPass, 16, BOOL(WINAPI *)(HANDLE, uint8_t, int32_t),
               ok = fn(none, 1, 0));
  CHECK_EXPORT(OM_GetNumberOfNotch, 18, BOOL(WINAPI *)(int32_t *),
               ok = fn(&count));
  if (count <= 256)
    CHECK_EXPORT(OM_GetNotchSpec, 17, BOOL(WINAPI *)(FilterSpec *),
                 ok = fn(descriptors));
  CHECK_EXPORT(OM_SetNotch, 19, BOOL(WINAPI *)(HANDLE, uint8_t, int32_t),
               ok = fn(none, 1, 0));
  CHECK_EXPORT(OM_SetMode, 20, BOOL(WINAPI *)(HANDLE, uint8_t),
               ok = fn(none, 0));
  CHECK_EXPORT(OM_SetGround, 21, BOOL(WINAPI *)(HANDLE, GroupFlags),
               ok = fn(none, groups));
  CHECK_EXPORT(OM_SetReference, 22, BOOL(WINAPI *)(HANDLE, GroupFlags),
               ok = fn(none, groups));
  CHECK_EXPORT(OM_SetBipolar, 23, BOOL(WINAPI *)(HANDLE, ChannelMap16),
               ok = fn(none, map));
  CHECK_EXPORT(OM_SetDRLChannel, 24, BOOL(WINAPI *)(HANDLE, ChannelMap16),
               ok = fn(none, map));
  CHECK_EXPORT(OM_EnableSC, 25, BOOL(WINAPI *)(HANDLE, uint16_t),
               ok = fn(none, 1));
  CHECK_EXPORT(OM_SetSlave, 26, BOOL(WINAPI *)(HANDLE, uint8_t),
               ok = fn(none, 1));
  CHECK_EXPORT(OM_SetDAC, 27, BOOL(WINAPI *)(HANDLE, DacSettings),
               ok = fn(none, dac));
  CHECK_EXPORT(OM_GetMode, 28, BOOL(WINAPI *)(HANDLE, uint8_t *),
               ok = fn(none, &byte));
  CHECK_EXPORT(OM_GetGround, 29, BOOL(WINAPI *)(HANDLE, GroupFlags *),
               ok = fn(none, &groups));
  CHECK_EXPORT(OM_GetReference, 30, BOOL(WINAPI *)(HANDLE, GroupFlags *),
               ok = fn(none, &groups));
  CHECK_EXPORT(OM_GetSerial, 31, BOOL(WINAPI *)(HANDLE, char *, uint32_t),
               ok = fn(none, text, sizeof text));
  CHECK_EXPORT(OM_OpenDeviceEx, 32, HANDLE(WINAPI *)(const char *),
               opened = fn("TV16-00000001"));
  CHECK_EXPORT(OM_VR, 33, BOOL(WINAPI *)(int32_t, void **, int32_t, int32_t),
               ok = fn(0, vr_arguments, 0, 0));
  CHECK_EXPORT(OM_EnableTriggerLine, 34, BOOL(WINAPI *)(HANDLE, uint8_t),
               ok = fn(none, 0));
  /* The scaling functions and the procedures test for null, and return at
   * once for it. */
  CHECK_EXPORT(OM_SetScale, 35, BOOL(WINAPI *)(HANDLE, const ScaleTable *),
               ok = fn(NULL, &scale));
  CHECK_EXPORT(OM_GetScale, 36, BOOL(WINAPI *)(HANDLE, ScaleTable *),
               ok = fn(NULL, &scale));
  CHECK_EXPORT(OM_GetImpedance, 37, BOOL(WINAPI *)(HANDLE, uint8_t, double *),
               ok = fn(NULL, 1, &impedance));
  CHECK_EXPORT(OM_Calibrate, 38, BOOL(WINAPI *)(HANDLE, ScaleTable *),
               ok = fn(NULL, &scale));

  if (version != 2.0f) {
    fprintf(stderr, "OM_GetDriverVersion through the pointer: %f\n",
            (double)version);
    ++failures;
  }
  (void)ok;
  (void)opened;
  FreeLibrary(dll);
  printf("%d exports called, %d failures\n", checked, failures);
  return failures == 0 && checked == 38 ? 0 : 1;
}
