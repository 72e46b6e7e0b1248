#pragma once
// The integer and handle types the rest of the code base uses under their
// platform names. Handles are opaque: only the kernel layer knows what is
// behind one.

#include <cstdint>

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using HRESULT = int32_t;
using LPVOID = void*;
using LPCSTR = const char*;

struct KernelObject;
using HANDLE = KernelObject*;

struct ModuleObject;
using HMODULE = ModuleObject*;
using FARPROC = void (*)();

// A window's identity as far as the sound layer needs it; forms supply it.
struct WindowObject;
using HWND = WindowObject*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
