// The console window closed under a run (its close button, or the console
// ended): Windows tells the program on a thread of its own and ends the
// process some seconds later, or as soon as that thread returns. The run
// ends there as it does at the end of input: the process ends with status 0
// the moment the program waits for an answer, after a Save under way, with
// all it wrote handed over (the program writes every question out whole
// before it reads).
#pragma once

#include <atomic>

class ConsoleClose {
 public:
  // `end_process` ends the whole process at once with the given status.
  explicit ConsoleClose(void (*end_process)(unsigned status)) : end_process_(end_process) {}

  // Around each read of the operator's input, on the run's thread. BeginRead
  // answers false once the console has closed: the input has ended, and no
  // read is made (nor EndRead called).
  bool BeginRead();
  void EndRead();

  // The close event, on the thread Windows runs it on: waits until the run
  // reads (or ends by itself), then ends the process with status 0.
  void Closed();

 private:
  void (*end_process_)(unsigned status);
  std::atomic<bool> closed_{false};
  std::atomic<bool> reading_{false};
};
