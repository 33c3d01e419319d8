#pragma once

#if defined(_WIN32)
#define TAVSLF_EXPORT __declspec(dllexport)
#else
#define TAVSLF_EXPORT __attribute__((visibility("default")))
#endif

// Reads the SLF point file at filePath (UTF-8) into block: a little-endian u32 count at offset 0,
// then up to 500 records of five float32 (x, y, p, t, z). Returns 1 on success, 0 when the file
// cannot be opened and -1 when it is malformed; the block is written only on success.
extern "C" TAVSLF_EXPORT int TAVSLF_WebProcess(const char* filePath, const char* key, void* block);
