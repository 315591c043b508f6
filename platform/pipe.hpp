#pragma once

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

// Descriptors to hand a child process as its standard streams, and the program's own path.
namespace platform {

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe, both ends close-on-exec (a child gets an end only as a standard stream).
Result<Pipe> make_pipe();

// The null device, open for reading and writing, close-on-exec.
Result<Fd> open_null_device();

// The path of the running program (/proc/self/exe; without /proc, the name it was started
// by, made absolute).
Result<Path> current_executable();

}  // namespace platform
