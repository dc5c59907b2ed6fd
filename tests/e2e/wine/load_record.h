/* What the planted DLLs of these tests share: each one notes every process
 * that loads it in a file beside itself, named after itself with ".loaded"
 * added, so a test can tell which copy of a DLL the loader took. */
#ifndef OXAPELORN_WINE_LOAD_RECORD_H
#define OXAPELORN_WINE_LOAD_RECORD_H

#include <windows.h>

/* Appends `text` and a line break to the file named after `module` with
 * `suffix` added. */
static void AppendBesideModule(HMODULE module, const wchar_t* suffix, const char* text,
                               DWORD length) {
  wchar_t path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  lstrcpynW(path + n, suffix, 16);
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, length, &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
  CloseHandle(file);
}

static void RecordLoad(HMODULE self) {
  char program[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, program, MAX_PATH);
  if (n >= MAX_PATH) n = 0;
  AppendBesideModule(self, L".loaded", program, n);
}

#endif
