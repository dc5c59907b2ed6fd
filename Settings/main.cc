// oxapelorn-settings: sets the PLCA parameters and diagnostic options of an
// OXA-Pelorn 10BASE-T1S adapter. Arguments and the environment are ignored:
// every run starts from the built-in defaults.
#include "console.h"
#include "platform/platform.h"
#include "run_sequence.h"

int main() {
  Console console(StandardTerminal(), NativeTextEncoding());
  return RunSettingsProgram(NativePlatform(), console);
}
