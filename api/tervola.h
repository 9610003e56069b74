/**
 * @file tervola.h
 * @brief tervola: the interface library of the 16-channel USB biosignal
 * amplifier.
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
 * function records a reason: the error register holds one code for the
 * whole process (TERVOLA_ERROR_...), which only a failure that records a
 * reason overwrites; a success or any other failure leaves it as it was.
 *
 * Each function's comment says:
 * - Handle: what it does with a device handle before anything else.
 *   "-1 refused" means that INVALID_HANDLE_VALUE fails at once, sending
 *   nothing; "-1 refused with code 2" that it also records
 *   TERVOLA_ERROR_INVALID_HANDLE. A closed handle (null after
 *   OM_CloseDevice) or a foreign one reaches the driver, which fails it.
 * - Records: the codes it stores on failure; every other failure stores
 *   none.
 * - Blocks: how long it keeps the calling thread. Every call that talks to
 *   the amplifier waits for the driver to complete its requests (a few
 *   milliseconds each); only OM_GetData returns without waiting.
 * - Buffers: who owns the memory it is given. Unless said otherwise it is
 *   read or written during the call only and stays the caller's.
 *
 * Threads: the library creates no threads of its own for its exports and
 * keeps no record of open devices. Calls that record error codes or select
 * filters of the same kind must not run on several threads at once: the
 * register and each catalogue's current filter are shared without a lock.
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
/** @name Windows types of the host build
 * The Windows types, constants and calls that the interface and its
 * callers use, as on Windows; on Windows they come from <windows.h>.
 * @{ */
typedef int BOOL;            /**< A 32-bit boolean: nonzero for true. */
typedef uint32_t DWORD;      /**< An unsigned 32-bit number. */
typedef unsigned int UINT;   /**< An unsigned number. */
typedef void *HANDLE;        /**< A device handle or an event. */
typedef uintptr_t ULONG_PTR; /**< An unsigned number as wide as a pointer. */

#ifndef TRUE
#define TRUE 1 /**< True. */
#endif
#ifndef FALSE
#define FALSE 0 /**< False. */
#endif

#define INVALID_HANDLE_VALUE \
  ((HANDLE)(intptr_t)-1)     /**< The system's invalid handle value, -1. */
#define INFINITE 0xFFFFFFFFu /**< A wait without a time limit. */
#define WAIT_OBJECT_0 \
  0x00000000u                    /**< The wait ended with the event's signal. */
#define WAIT_TIMEOUT 0x00000102u /**< The wait's time ran out. */
#define WAIT_FAILED 0xFFFFFFFFu  /**< The wait could not be made. */
#define STATUS_PENDING \
  0x00000103u                 /**< OVERLAPPED::Internal of a read in flight. */
#define ERROR_IO_PENDING 997u /**< A read has been posted and is in flight. */
#define ERROR_IO_INCOMPLETE 996u /**< The read has not completed yet. */
#define ERROR_OPERATION_ABORTED \
  995u /**< The read was ended by a pipe reset or a cancel. */
#define ERROR_INVALID_HANDLE 6u /**< The handle is none the library knows. */
#define ERROR_GEN_FAILURE \
  31u /**< The device failed the request (unplugged, say). */

/** The record of one asynchronous read. */
typedef struct _OVERLAPPED {
  /** STATUS_PENDING while the read is in flight, its final status after. */
  ULONG_PTR Internal;
  /** The number of bytes transferred. */
  ULONG_PTR InternalHigh;
  /** Not used by the library's reads; 0. */
  DWORD Offset;
  /** Not used by the library's reads; 0. */
  DWORD OffsetHigh;
  /** The event that the completion signals; the caller's. */
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

/** Nonzero once the read of lpOverlapped has completed. */
#define HasOverlappedIoCompleted(lpOverlapped)                     \
  (__atomic_load_n(&(lpOverlapped)->Internal, __ATOMIC_ACQUIRE) != \
   (ULONG_PTR)STATUS_PENDING)

/** @}
 * @name The Windows-style calls of the host build
 * The library's own names of the Windows-style calls. Like the Windows
 * headers' own macros, these rename every later use of the name, also a
 * function or method of that name in a program's namespaces: consistently,
 * as long as the program includes this header wherever it uses the name.
 * The calls record no code in the error register; GetLastError tells why
 * one failed.
 * @{ */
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

/** An event, unnamed only: the security attributes and name must be null.
 * Null on failure. The caller closes it with CloseHandle. */
TERVOLA_EXPORT HANDLE CreateEventA(void *security_attributes, BOOL manual_reset,
                                   BOOL initial_state, const char *name);
/** Signals an event. */
TERVOLA_EXPORT BOOL SetEvent(HANDLE event);
/** Clears an event's signal. */
TERVOLA_EXPORT BOOL ResetEvent(HANDLE event);
/** Blocks until the event is signalled (WAIT_OBJECT_0; an auto-reset event
 * is then cleared) or milliseconds have passed (WAIT_TIMEOUT; INFINITE:
 * never); WAIT_FAILED for a handle that is no event. */
TERVOLA_EXPORT DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
/** Closes an event or a device handle. */
TERVOLA_EXPORT BOOL CloseHandle(HANDLE object);
/** The outcome of an overlapped read on a device handle: nonzero with the
 * bytes transferred once it has completed successfully; 0 with
 * ERROR_IO_INCOMPLETE while it is in flight, or with its error. With wait
 * nonzero it blocks until the read has completed. */
TERVOLA_EXPORT BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped,
                                        DWORD *bytes_transferred, BOOL wait);
/** Asks the driver to end the read that uses overlapped (all reads on the
 * handle when overlapped is null). The read still completes, as aborted;
 * until then its buffer and record remain the driver's. */
TERVOLA_EXPORT BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped);
/** The reason of the last failed Windows-style call on this thread. */
TERVOLA_EXPORT DWORD GetLastError(void);
/** Blocks for milliseconds. */
TERVOLA_EXPORT void Sleep(DWORD milliseconds);
/** The folder where the library reads its filter table files: the one that
 * TERVOLA_FILTER_DIR names; otherwise "filters" beside the library (a build
 * tree), then LIBDIR/../share/tervola/filters (LIBDIR the library's folder) (an
 * installed prefix, wherever it was moved), then the data folder of the prefix
 * the library was built for. Like the Windows call: the length without the
 * terminating zero, or the size needed (with it) when size is too small. */
TERVOLA_EXPORT UINT GetSystemDirectoryA(char *buffer, UINT size);
/** @} */

/**
 * @name Which backend serves an amplifier (host build)
 * Backend names are "usb" (a real amplifier through libusb), "virtual" (the
 * virtual amplifier, present only while TERVOLA_VIRTUAL is set) or "driver"
 * (the Windows kernel driver). The names are the library's own strings,
 * valid for the life of the process. None of these calls is part of
 * TERVOLA.DLL; none blocks or records a code in the error register.
 * @{ */
/** The backend of a device handle that OM_OpenDevice or OM_OpenDeviceEx
 * returned; null for any other handle and after OM_CloseDevice. */
TERVOLA_EXPORT const char *tervola_backend_name(HANDLE device);
/** The backends that serve amplifiers now, in the order their members are
 * numbered: position 0, 1, ... until null. Null at position 0 means that no
 * backend is configured (neither TERVOLA_USB nor TERVOLA_VIRTUAL). */
TERVOLA_EXPORT const char *tervola_active_backend_name(uint32_t position);
/** Member `member` (0-based, the order in which the open functions try
 * them) of the present amplifiers: null when there is no such member;
 * otherwise its backend, with *held (when not null) set nonzero when it is
 * present but cannot be opened because another handle holds it. Learnt by
 * opening the member and closing it at once; no request reaches it. */
TERVOLA_EXPORT const char *tervola_member_backend_name(uint32_t member,
                                                       BOOL *held);
/** @} */
#endif

/** @name Error codes
 * The values of the error register, as OM_GetLastError reports them with
 * their fixed texts. Codes 7 to 10 exist with empty texts and are never
 * recorded.
 * @{ */
/** No failure has recorded a reason yet (or the register holds a value
 * without a text). */
#define TERVOLA_ERROR_NONE 0
/** "value must be 1 or 2": OM_SetDigitalOut with another output number. */
#define TERVOLA_ERROR_OUTPUT_NUMBER 1
/** "invalid handle": the device handle is INVALID_HANDLE_VALUE, for the
 * functions whose comment says "-1 refused with code 2". */
#define TERVOLA_ERROR_INVALID_HANDLE 2
/** "to many filter coefficients" (sic): a coefficient upload of more than
 * 18 (through OM_VR). */
#define TERVOLA_ERROR_TOO_MANY_COEFFICIENTS 3
/** "invalid channel": a filter for a channel above 16. */
#define TERVOLA_ERROR_INVALID_CHANNEL 4
/** "invalid mode": OM_SetMode with a mode above 3. */
#define TERVOLA_ERROR_INVALID_MODE 5
/** "not implemented yet": never recorded. */
#define TERVOLA_ERROR_NOT_IMPLEMENTED 6
/** "invalid amplitude": OM_SetDAC with an amplitude above 2000. */
#define TERVOLA_ERROR_INVALID_AMPLITUDE 11
/** "invalid offset": OM_SetDAC with an offset above 4096. */
#define TERVOLA_ERROR_INVALID_OFFSET 12
/** "invalid waveshape": OM_SetDAC with a waveshape other than 1 to 5. */
#define TERVOLA_ERROR_INVALID_WAVESHAPE 13
/** "invalid frequency": OM_SetDAC with a frequency other than 1 to 100. */
#define TERVOLA_ERROR_INVALID_FREQUENCY 14
/** "device must be in measure mode to perform this action":
 * OM_SetGround or OM_SetReference while the amplifier is in another mode. */
#define TERVOLA_ERROR_NOT_IN_MEASURE_MODE 15
/** "invald hardware version" (sic): an open found an amplifier that is not
 * of hardware version V2.0. */
#define TERVOLA_ERROR_HARDWARE_VERSION 16
/** The room OM_GetLastError needs for its text: the longest, code 15's,
 * and its terminating zero. */
#define TERVOLA_ERROR_TEXT_SIZE 54
/** @} */

/** @name Records that cross the interface
 * All multi-byte values little-endian.
 * @{ */

/** One byte per channel: entry k belongs to channel k + 1. */
typedef struct ChannelMap16 {
  /** Each 0 (none) or a channel number 1 to 16. */
  uint8_t entry[16];
} ChannelMap16;

/** One 32-bit boolean per electrode group. */
typedef struct GroupFlags {
  /** Groups A to D: nonzero when the group is on. */
  BOOL group[4];
} GroupFlags;

/** The signal generator. Natural alignment: 8 bytes. */
typedef struct DacSettings {
  /** 1 to 5. */
  uint8_t waveshape;
  /** 0 to 2000. */
  uint16_t amplitude;
  /** 1 to 100. */
  uint16_t frequency;
  /** 0 to 4096. */
  uint16_t offset;
} DacSettings;

/** The four digital lines. */
typedef struct DigitalIOState {
  /** Each exactly 0 or 1. */
  BOOL line[4];
} DigitalIOState;

/** The amplifier's scaling table. */
typedef struct ScaleTable {
  /** The gain factors of channels 1 to 16. */
  float factor[16];
  /** The offsets of channels 1 to 16. */
  float offset[16];
} ScaleTable;

/** Five descriptor values of one catalogue filter, passed on
 * uninterpreted. */
typedef struct FilterSpec {
  /** The catalogue that ships with this project fills them as: lower
   * cut-off (Hz), upper cut-off (Hz), sampling rate (Hz), order, type
   * (1 band-pass, 2 notch). */
  float value[5];
} FilterSpec;

/** Every read buffer begins with this many header bytes; the samples follow
 * as 32-bit little-endian floats. */
#define TERVOLA_READ_HEADER_SIZE 38
/** @} */

/** @name Opening and identification
 * @{ */

/** The driver interface version: always 2.0. Does not block. */
TERVOLA_EXPORT float TERVOLA_CALL OM_GetDriverVersion(void);
/**
 * Opens the amplifier on port (as the driver numbers them, 0 to 255): the
 * first present one that answers with that port. Null when none does;
 * records TERVOLA_ERROR_HARDWARE_VERSION when the one found is not of
 * hardware version V2.0 (it is closed again). Blocks while it opens and
 * asks the present amplifiers in turn. The handle is the caller's until
 * OM_CloseDevice.
 */
TERVOLA_EXPORT HANDLE TERVOLA_CALL OM_OpenDevice(int32_t port);
/**
 * Opens the amplifier whose serial number is serial (a zero-terminated
 * string, compared whole and case-sensitive). Null when none has it;
 * records TERVOLA_ERROR_HARDWARE_VERSION as OM_OpenDevice does. Blocks as
 * OM_OpenDevice does.
 */
TERVOLA_EXPORT HANDLE TERVOLA_CALL OM_OpenDeviceEx(const char *serial);
/**
 * Closes *handle and sets it to null; the system's result of closing.
 * Reads still in flight on it end. Records nothing. Blocks until the
 * system has closed it.
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_CloseDevice(HANDLE *handle);
/**
 * The amplifier's serial number, 13 characters and a zero, into buffer of
 * size bytes. Handle: -1 refused. 0 with the buffer untouched when size is
 * below 14. Records nothing. Blocks for one request.
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetSerial(HANDLE handle, char *buffer,
                                              uint32_t size);
/** @} */

/** @name Errors
 * @{ */

/**
 * The error register: its code (TERVOLA_ERROR_...; TERVOLA_ERROR_NONE when
 * it holds none of them) into *code and the code's text with its zero into
 * text, which needs TERVOLA_ERROR_TEXT_SIZE bytes (there is no size
 * argument). Always nonzero when both pointers are given; reading does not
 * clear the register. Does not block.
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetLastError(uint16_t *code, char *text);
/** @} */

/** @name Acquisition
 * @{ */

/** The sampling rate in Hz, 1 to 38400. Handle: -1 refused. Records
 * nothing. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetSampleRate(HANDLE handle, uint16_t rate);
/**
 * The buffer size in scans (1 to 65535): the scans of each transfer, and
 * with it the driver's transfer size, the smallest multiple of 512 bytes
 * above scans x 64. 0 sends nothing. Handle: -1 refused. Records nothing.
 * Blocks for one driver call and one request; the result is the driver
 * call's.
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetBufferSize(HANDLE handle,
                                                  uint16_t scans);
/** Starts acquisition. Handle: -1 refused. Records nothing. Blocks for one
 * request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_Start(HANDLE handle);
/** Stops acquisition; reads in flight stay in flight (OM_ResetTransfer
 * ends them). Handle: -1 refused. Records nothing. Blocks for one
 * request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_Stop(HANDLE handle);
/**
 * Posts one read of samples: zeroes buffer (size bytes, the
 * TERVOLA_READ_HEADER_SIZE header included), writes the header and hands
 * buffer and *overlapped to the driver, which places the samples behind the
 * header and completes the read through overlapped (its event signalled;
 * GetOverlappedResult). Nonzero once the driver has the read. Handle: -1
 * refused. Records nothing. Does not block. Buffers: from the call until
 * the read has completed, buffer, *overlapped and its event belong to the
 * driver: they must be neither reused nor freed before (an application
 * that keeps several reads in flight does this with the read ring,
 * tervola_read_ring.h).
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetData(HANDLE handle, void *buffer,
                                            uint32_t size,
                                            OVERLAPPED *overlapped);
/**
 * Resets the data pipe: every read in flight on the handle completes, as
 * aborted, with the samples that had arrived. Nonzero whatever the driver
 * answered. Handle: -1 refused with code 2. Records
 * TERVOLA_ERROR_INVALID_HANDLE. Blocks for one driver call; the reads
 * complete afterwards, not necessarily before it returns.
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_ResetTransfer(HANDLE handle);
/** @} */

/** @name Channels and derivations
 * @{ */

/** The channel list: count (0 to 16) channel numbers 1 to 16 from channels,
 * in the order the samples of a scan follow. Handle: -1 refused. Records
 * nothing. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetChannels(HANDLE handle,
                                                const uint8_t *channels,
                                                uint8_t count);
/** The bipolar partner of each channel (0: none). Handle: -1 refused.
 * Records nothing. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetBipolar(HANDLE handle,
                                               ChannelMap16 partners);
/** The driven-right-leg table of each channel. Handle: -1 refused.
 * Records nothing. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetDRLChannel(HANDLE handle,
                                                  ChannelMap16 drl);
/** @} */

/** @name Operating mode, ground and reference
 * @{ */

/** The operating mode: 0 measure, 1 impedance, 2 calibration, 3. Handle:
 * -1 refused with code 2. Records TERVOLA_ERROR_INVALID_HANDLE,
 * TERVOLA_ERROR_INVALID_MODE. Blocks for two requests. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetMode(HANDLE handle, uint8_t mode);
/** The mode byte the amplifier reports (1 measure, 3 impedance,
 * 2 calibration, 4 mode 3) into *mode. Handle: -1 refused with code 2.
 * Records TERVOLA_ERROR_INVALID_HANDLE. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetMode(HANDLE handle, uint8_t *mode);
/** The grounded electrode groups; only in measure mode. Handle: -1 refused
 * with code 2. Records TERVOLA_ERROR_INVALID_HANDLE,
 * TERVOLA_ERROR_NOT_IN_MEASURE_MODE. Blocks for two requests. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetGround(HANDLE handle, GroupFlags groups);
/** The grounded groups into *groups. Handle: -1 refused with code 2.
 * Records TERVOLA_ERROR_INVALID_HANDLE. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetGround(HANDLE handle,
                                              GroupFlags *groups);
/** The groups on the reference; only in measure mode. Handle: -1 refused
 * with code 2. Records TERVOLA_ERROR_INVALID_HANDLE,
 * TERVOLA_ERROR_NOT_IN_MEASURE_MODE. Blocks for two requests. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetReference(HANDLE handle,
                                                 GroupFlags groups);
/** The groups on the reference into *groups. Handle: -1 refused with
 * code 2. Records TERVOLA_ERROR_INVALID_HANDLE. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetReference(HANDLE handle,
                                                 GroupFlags *groups);
/** @} */

/** @name Signal generator and switches
 * @{ */

/** The signal generator. Handle: -1 refused with code 2. Records
 * TERVOLA_ERROR_INVALID_HANDLE, TERVOLA_ERROR_INVALID_AMPLITUDE,
 * TERVOLA_ERROR_INVALID_OFFSET, TERVOLA_ERROR_INVALID_WAVESHAPE,
 * TERVOLA_ERROR_INVALID_FREQUENCY (sending nothing). Blocks for one
 * request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetDAC(HANDLE handle, DacSettings dac);
/** Digital output 1 or 2 on (value nonzero) or off. Handle: -1 refused.
 * Records TERVOLA_ERROR_OUTPUT_NUMBER. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetDigitalOut(HANDLE handle, uint8_t output,
                                                  uint8_t value);
/** The four digital lines into *state. Handle: -1 refused. Records
 * nothing. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetDigitalIO(HANDLE handle,
                                                 DigitalIOState *state);
/** The trigger line as an extra value of each scan, on or off. Handle: -1
 * refused with code 2. Records TERVOLA_ERROR_INVALID_HANDLE. Blocks for
 * one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_EnableTriggerLine(HANDLE handle,
                                                      uint8_t enable);
/** Sends value with the amplifier's SC switch request. Handle: no rule of
 * its own (-1 fails without a code). Records nothing. Blocks for one
 * request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_EnableSC(HANDLE handle, uint16_t value);
/** Sends value with the amplifier's slave request. Handle: -1 refused with
 * code 2. Records TERVOLA_ERROR_INVALID_HANDLE. Blocks for one request. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetSlave(HANDLE handle, uint8_t value);
/** @} */

/** @name Scaling store and controller commands
 * @{ */

/** Stores *table in the amplifier. Handle: null refused (-1 fails in the
 * driver). Records nothing. Blocks for one request and then 3 s, whatever
 * its result. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetScale(HANDLE handle,
                                             const ScaleTable *table);
/** Reads the amplifier's scaling table into *table (untouched on
 * failure), through one read of samples. Handle: null refused. Records
 * nothing. Blocks for one request and the read, at most 1 s (then it
 * resets the pipe and fails), and 1 s more on success. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetScale(HANDLE handle, ScaleTable *table);
/**
 * One of four commands, from count pointers in arguments: entry 0 points
 * to the command, entry 1 to the device handle, the others to its
 * arguments. 1 a band-pass coefficient upload (count 5), 2 OM_SetGround
 * (3), 3 a controller command (3), 4 the routing command (5). 0 for an
 * unknown command or a count that does not fit it, reading nothing more.
 * reserved1 and reserved2 are not read. Records what the called operation
 * records (commands 1 and 2: TERVOLA_ERROR_INVALID_HANDLE,
 * TERVOLA_ERROR_TOO_MANY_COEFFICIENTS, TERVOLA_ERROR_INVALID_CHANNEL,
 * TERVOLA_ERROR_NOT_IN_MEASURE_MODE). Blocks for the command's requests.
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_VR(int32_t count, void **arguments,
                                       int32_t reserved1, int32_t reserved2);
/** @} */

/** @name Filter catalogues and selection
 * The band-pass and notch catalogues are read from their files when the
 * library is loaded (see GetSystemDirectoryA); a missing file is an empty
 * catalogue.
 * @{ */

/** The band-pass catalogue's number of filters into *count. Records
 * nothing. Does not block. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetNumberOfFilter(int32_t *count);
/** The band-pass catalogue's descriptors into specs, which needs room for
 * OM_GetNumberOfFilter entries. Records nothing. Does not block. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetFilterSpec(FilterSpec *specs);
/**
 * Selects band-pass filter index of the catalogue for channel (1 to 16;
 * 0 is sent as it is) and uploads its coefficients; index -1 uploads the
 * pass-through set without consulting the catalogue. The index is checked
 * first: one outside the catalogue fails without a code. Handle: -1
 * refused with code 2 (after the index). Records
 * TERVOLA_ERROR_INVALID_HANDLE, TERVOLA_ERROR_INVALID_CHANNEL. Blocks for
 * the reading of the filter's coefficients from the catalogue file and
 * one request.
 */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetBandPass(HANDLE handle, uint8_t channel,
                                                int32_t index);
/** The notch catalogue's number of filters into *count. Records nothing.
 * Does not block. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetNumberOfNotch(int32_t *count);
/** The notch catalogue's descriptors into specs, which needs room for
 * OM_GetNumberOfNotch entries. Records nothing. Does not block. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetNotchSpec(FilterSpec *specs);
/** Selects notch filter index as OM_SetBandPass selects a band-pass
 * filter, with the same rules and codes. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_SetNotch(HANDLE handle, uint8_t channel,
                                             int32_t index);
/** @} */

/** @name Measurement procedures
 * Sequences of the exports above, which leave the amplifier configured as
 * their last step did. They record no code of their own; the codes of the
 * exports they call stay in the register.
 * @{ */

/** The impedance of electrode (1 to 20) in ohms into *impedance. Handle:
 * -1 refused. Blocks for about one second: it captures one block. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_GetImpedance(HANDLE handle,
                                                 uint8_t electrode,
                                                 double *impedance);
/** Measures gain and offset of each channel into *table, written only on
 * success. Handle: -1 refused. Blocks for about seven seconds. */
TERVOLA_EXPORT BOOL TERVOLA_CALL OM_Calibrate(HANDLE handle, ScaleTable *table);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TERVOLA_H */
