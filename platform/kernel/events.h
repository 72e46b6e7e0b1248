#pragma once
// Events and waiting on several of them.
//
// Contract:
// - Any thread may call any function here. Every function is O(1) in the
//   number of events except WaitForMultipleObjects, which is O(count).
// - A handle is valid from CreateEventA until CloseHandle. A closed or never
//   created handle is detected: SetEvent/ResetEvent return FALSE and a wait
//   that names it returns WAIT_FAILED. Handle values are never reused.
// - SetEvent holds the kernel's lock for O(1) work only, so the audio thread
//   may call it (after it has let go of its own locks).

#include "platform/kernel/win_types.h"

struct SECURITY_ATTRIBUTES;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Names are not supported: a non-null name makes the call fail (null result).
HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE object);

// Wait-any only (waitAll must be FALSE). Returns WAIT_OBJECT_0 + i for the
// lowest signalled index i, consuming that event if it is auto-reset;
// WAIT_TIMEOUT after `milliseconds`; WAIT_FAILED for a bad handle, a count of
// 0 or above MAXIMUM_WAIT_OBJECTS, or waitAll.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
