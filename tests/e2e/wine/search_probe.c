/* Loads a DLL by its bare name, the way a program that trusts the loader's
 * search order would, and prints the path it came from. The tests use it to
 * show that the decoys they plant are found by that search, so that the
 * program's never loading them means something. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HMODULE module = LoadLibraryW(argv[1]);
  if (module == NULL) {
    printf("not loaded\n");
    return 1;
  }
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module, path, MAX_PATH);
  printf("%ls\n", path);
  return 0;
}
