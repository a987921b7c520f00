#pragma once
// Export markers. Symbols are hidden by default; the linker export list (generated from
// src/exports.txt) is the final word on Linux and macOS, and on Windows only the JNI entry points
// and the `all` plain exports carry dllexport.
#if defined(_WIN32)
#define VH_EXPORT_ALL __declspec(dllexport)
#define VH_EXPORT_UNIX
#else
#define VH_EXPORT_ALL __attribute__((visibility("default")))
#define VH_EXPORT_UNIX __attribute__((visibility("default")))
#endif
