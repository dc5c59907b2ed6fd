// The name the running program is installed under (/usr/bin/NAME on Linux).
// Two programs share the core; the lines that send the operator to the
// installed program, or that say which program ends the run, name the one
// that runs. Each program names itself first thing in its main; the settings
// program is the one named until then.
#pragma once

const char* ProgramName();
void NameProgram(const char* name);
