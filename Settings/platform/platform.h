// What the program needs of the operating system, behind one set of
// operations. One source file per operating system provides NativePlatform();
// the build picks the file. Tests hand the program a Platform of fakes.
#pragma once

#include <cstddef>
#include <cstdint>

struct CaptureLibraryEntryPoints;

struct Platform {
  // Makes the console carry out ANSI colour sequences. Its outcome does not
  // matter: without it the sequences are simply written as they are.
  void (*enable_escape_sequences)();

  // Loads the capture library from its one fixed place and fills all four
  // entry points. False when the library, or any entry point, is missing.
  bool (*load_capture_library)(CaptureLibraryEntryPoints* entry_points);

  // Reads the interface table (see adapter/interface_table.h) into `table`,
  // whose room is *size bytes. Answers 0 when the table was read,
  // kInterfaceTableTooSmall with *size set to the room needed, or any other
  // value on failure. `sorted` asks for the rows in interface-index order.
  uint32_t (*read_interface_table)(void* table, uint32_t* size, bool sorted);

  // Widens a device name to 16-bit characters the way the interface table's
  // names are written: at most `room` characters including the terminator.
  void (*widen_device_name)(const char* name, char16_t* wide, size_t room);

  // Blocks the calling thread for about `milliseconds`.
  void (*pause)(uint32_t milliseconds);

  // Where the operator gets the capture library; ends the missing-library
  // message.
  const char* capture_library_download_address;
};

const Platform& NativePlatform();
