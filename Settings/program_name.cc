/*
 * Keeps one process-wide pointer to the program's name, not a copy, so the text given must outlive
 * every later use.
 */
#include "program_name.h"

namespace {

const char* g_program_name = "oxapelorn-settings";

}  // namespace

const char* ProgramName() { return g_program_name; }

void NameProgram(const char* name) { g_program_name = name; }
