#include "platform/windows/console_close.h"

#include <windows.h>

bool ConsoleClose::BeginRead() {
  // Reading is said before closed is looked at: a close that comes between
  // finds the run reading and ends it there, one that came before is seen
  // here. Either way the run is at a read from then on, which is where the
  // close event may end it.
  reading_.store(true);
  return !closed_.load();
}

void ConsoleClose::EndRead() { reading_.store(false); }

void ConsoleClose::Closed() {
  closed_.store(true);
  // A Save under way goes to its end and shows its outcome, then the menu
  // asks again: there, at the read, the run is where the end of input
  // would end it. Windows gives the thread some seconds, far more than a
  // Save takes.
  while (!reading_.load()) Sleep(10);
  end_process_(0);
}
