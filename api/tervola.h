/*
 * tervola: the interface library of the 16-channel USB biosignal amplifier.
 *
 * One header for C and C++. On 32-bit Windows the exports use the standard
 * calling convention and come from TERVOLA.DLL (names and ordinals fixed by
 * tervola.def). On the host build (Linux) the same functions come from
 * libtervola.so, and this header also supplies the few Windows types and
 * calls an application needs to post a read and wait for it (HANDLE,
 * OVERLAPPED, CreateEventA, WaitForSingleObject, CloseHandle, ...), so that
 * application code written against the Windows API compiles unchanged. The
 * library exports those calls under names of its own (tervola_CreateEventA,
 * ...), which the macros below put in place of the Windows names: nothing
 * but OM_ and tervola_ symbols leaves libtervola.so, so no other library of
 * the process clashes with it.
 *
 * Every function returns its outcome as a value. Boolean results are
 * nonzero for success. After a failure, OM_GetLastError tells why where the
 * function records a reason.
 */
#ifndef TERVOLA_H
#define TERVOLA_H

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#define TERVOLA_CALL __stdcall
#define TERVOLA_EXPORT
#else
#define TERVOLA_CALL
#if defined(TERVOLA_BUILDING_LIBRARY)
#define TERVOLA_EXPORT __attribute__((visibility("default")))
#else
#define TERVOLA_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* Host build: the Windows types that the interface and its callers use. */
typedef int BOOL;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef void *HANDLE;
typedef uintptr_t ULONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STATUS_PENDING 0x00000103u
#define ERROR_IO_PENDING 997u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_GEN_FAILURE 31u

/* The record of one asynchronous read. Internal holds STATUS_PENDING while
 * the read is in flight and its final status afterwards; InternalHigh the
 * number of bytes transferred. */
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#define HasOverlappedIoCompleted(lpOverlapped)                     \
  (__atomic_load_n(&(lpOverlapped)->Internal, __ATOMIC_ACQUIRE) != \
   (ULONG_PTR)STATUS_PENDING)

/* The library's own names of the Windows-style calls. Like the Windows
 * headers' own macros, these rename every later use of the name, also a
 * function or method of that name in a program's namespaces: consistently,
 * as long as the program includes this header wherever it uses the name. */
#define CreateEventA tervola_CreateEventA
#define SetEvent tervola_SetEvent
#define ResetEvent tervola_ResetEvent
#define WaitForSingleObject tervola_WaitForSingleObject
#define CloseHandle tervola_CloseHandle
#define GetOverlappedResult tervola_GetOverlappedResult
#define CancelIoEx tervola_CancelIoEx
#define GetLastError tervola_GetLastError
#define Sleep tervola_Sleep
#define GetSystemDirectoryA tervola_GetSystemDirectoryA

/* Events: unnamed only; the security attributes must be null. */
TERVOLA_EXPORT HANDLE CreateEventA(void *security_attributes, BOOL manual_reset,
                                   BOOL initial_state, const char *name);
TERVOLA_EXPORT BOOL SetEvent(HANDLE event);
TERVOLA_EXPORT BOOL ResetEvent(HANDLE event);
TERVOLA_EXPORT DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
/* Closes an event or a device handle. */
TERVOLA_EXPORT BOOL CloseHandle(HANDLE object);
/* The outcome of an overlapped read on a device handle; with wait nonzero
 * it blocks until the read has completed. */
TERVOLA_EXPORT BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped,
                                        DWORD *bytes_transferred, BOOL wait);
/* Asks the driver to end the read that uses overlapped (all reads on the
 * handle when overlapped is null). The read still completes, as aborted. */
TERVOLA_EXPORT BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped);
/* The reason of the last failed Windows-style call on this thread. */
TERVOLA_EXPORT DWORD GetLastError(void);
TERVOLA_EXPORT void Sleep(DWORD milliseconds);
/* The folder where the library reads its filter table files: the one that
 * TERVOLA_FILTER_DIR names; otherwise "filters" beside the library (a build
 * tree), then <libdir>/../share/tervola/filters (an installed prefix,
 * wherever it was moved), then the data folder of the prefix the library
 * was built for. Like the Windows call: the length without the terminating
 * zero, or the size needed (with it) when size is too small. */
TERVOLA_EXPORT UINT GetSystemDirectoryA(char *buffer, UINT size);

/* Which backend serves an amplifier: "usb" (a real amplifier through
 * libusb), "virtual" (the virtual amplifier, present only while
 * TERVOLA_VIRTUAL is set) or "driver" (the Windows kernel driver). The
 * names are the library's own strings, valid for the life of the process.
 * None of these calls is part of TERVOLA.DLL. */
/* The backend of a device handle that OM_OpenDevice or OM_OpenDeviceEx
 * returned; null for any other handle and after OM_CloseDevice. */
TERVOLA_EXPORT const char *tervola_backend_name(HANDLE device);
/* The backends that serve amplifiers now, in the order their members are
 * numbered: position 0, 1, ... until null. Null at position 0 means that no
 * backend is configured (neither TERVOLA_USB nor TERVOLA_VIRTUAL). */
TERVOLA_EXPORT const char *tervola_active_backend_name(uint32_t position);
/* Member `member` (0-based, the order in which the open functions try
 * them) of the present amplifiers: null when there is no such member;
 * otherwise its backend, with *held (when not null) set nonzero when it is
 * present but cannot be opened because another handle holds it. Learnt by
 * opening the member and closing it at once; no request reaches it. */
TERVOLA_EXPORT const char *tervola_member_backend_name(uint32_t member,
                                                       BOOL *held);
#endif

/* Records that cross the interface. All multi-byte values little-endian. */

/* One byte per channel: entry k belongs to channel k + 1; each 0 to 16. */
typedef struct ChannelMap16 {
  uint8_t entry[16];
} ChannelMap16;

/* One 32-bit boolean per electrode group, A to D. */
typedef struct GroupFlags {
  BOOL group[4];
} GroupFlags;

/* The signal generator: waveshape 1-5, amplitude 0-2000, frequency 1-100,
 * offset 0-4096. Natural alignment: 8 bytes. */
typedef struct DacSettings {
  uint8_t waveshape;
  uint16_t amplitude;
  uint16_t frequency;
  uint16_t offset;
} DacSettings;

/* The four digital lines, each exactly 0 or 1. */
typedef struct DigitalIOState {
  BOOL line[4];
} DigitalIOState;

/* The amplifier's scaling table: gain factors, then offsets, of channels
 * 1 to 16. */
typedef struct ScaleTable {
  float factor[16];
  float offset[16];
} ScaleTable;

/* Five descriptor values of one catalogue filter, passed on uninterpreted.
 * The catalogue that ships with this project fills them as: lower cut-off
 * (Hz), upper cut-off (Hz), sampling rate (Hz), order, type (1 band-pass,
 * 2 notch). */
typedef struct FilterSpec {
  float value[5];
} FilterSpec;

/* Every read buffer begins with this many header bytes; the samples follow
 * as 32-bit little-endian floats. */
#define TERVOLA_READ_HEADER_SIZE 38

/* Opening and identification. */
TERVOLA_EXPORT float TERVOLA_CALL OM_GetDriverVersion(void);
TERVOLA_EXPORT HANDLE TERVOLA_CALL OM_OpenDevice(int32_t port);
TERVOLA_EXPORT HANDLE TERVOLA_CALL OM_OpenDeviceEx(const char *serial);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_CloseDevice(HANDLE *handle);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetSerial(HANDLE handle, char *buffer,
                                              uint32_t size);

/* Errors: text needs room for 54 bytes. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetLastError(uint16_t *code, char *text);

/* Acquisition. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetSampleRate(HANDLE handle, uint16_t rate);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetBufferSize(HANDLE handle,
                                                  uint16_t scans);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_Start(HANDLE handle);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_Stop(HANDLE handle);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetData(HANDLE handle, void *buffer,
                                            uint32_t size,
                                            OVERLAPPED *overlapped);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_ResetTransfer(HANDLE handle);

/* Channels and derivations. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetChannels(HANDLE handle,
                                                const uint8_t *channels,
                                                uint8_t count);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetBipolar(HANDLE handle,
                                               ChannelMap16 partners);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetDRLChannel(HANDLE handle,
                                                  ChannelMap16 drl);

/* Operating mode, ground and reference. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetMode(HANDLE handle, uint8_t mode);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetMode(HANDLE handle, uint8_t *mode);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetGround(HANDLE handle, GroupFlags groups);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetGround(HANDLE handle,
                                              GroupFlags *groups);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetReference(HANDLE handle,
                                                 GroupFlags groups);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetReference(HANDLE handle,
                                                 GroupFlags *groups);

/* Signal generator and switches. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetDAC(HANDLE handle, DacSettings dac);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetDigitalOut(HANDLE handle, uint8_t output,
                                                  uint8_t value);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetDigitalIO(HANDLE handle,
                                                 DigitalIOState *state);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_EnableTriggerLine(HANDLE handle,
                                                      uint8_t enable);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_EnableSC(HANDLE handle, uint16_t value);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetSlave(HANDLE handle, uint8_t value);

/* Scaling store and controller commands. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetScale(HANDLE handle,
                                             const ScaleTable *table);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetScale(HANDLE handle, ScaleTable *table);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_VR(int32_t count, void **arguments,
                                       int32_t reserved1, int32_t reserved2);

/* Filter catalogues and selection. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetNumberOfFilter(int32_t *count);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetFilterSpec(FilterSpec *specs);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetBandPass(HANDLE handle, uint8_t channel,
                                                int32_t index);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetNumberOfNotch(int32_t *count);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetNotchSpec(FilterSpec *specs);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetNotch(HANDLE handle, uint8_t channel,
                                             int32_t index);

/* Measurement procedures. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetImpedance(HANDLE handle,
                                                 uint8_t electrode,
                                                 double *impedance);
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_Calibrate(HANDLE handle, ScaleTable *table);

#ifdef __cplusplus
}
#endif

#endif /* TERVOLA_H */
