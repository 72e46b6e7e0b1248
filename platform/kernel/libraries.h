#pragma once
// Dynamic libraries over dlopen.
//
// Contract: a bare file name (no '/') is looked up by the system's library
// search only; the current directory is never searched unless the system
// configuration itself says so. A name with a '/' is taken as a path.
// Callable from any thread; the decoder binding uses them from the UI thread.

#include "platform/kernel/win_types.h"

HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
