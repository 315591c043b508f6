#pragma once

#include <string_view>

#include "platform/error.hpp"

// The process's standard streams: made safe to use at start, then written whole.
namespace platform {

// Call first thing in main. A standard descriptor the caller left closed is opened on
// /dev/null, so that the next file opened does not take its number and receive our
// messages; SIGPIPE is ignored, so a closed output pipe is a failed write, not a killed
// process; SIGCHLD is set to its default, so a child's exit status waits to be collected
// (children started later get both back as they were).
void prepare_process();

// For a process that serves others from a background process group: SIGTTOU and SIGTTIN
// are ignored, so that writing to the terminal goes through whatever its modes (`stty
// tostop`) and reading from it fails, where either would stop the process.
void never_stop_for_the_terminal();

// Write the whole buffer, offered to one write(2) first, so a line written with one call
// does not interleave with the lines of other processes.
Status write_stdout(std::string_view bytes);
Status write_stderr(std::string_view bytes);

// `text` and a line feed on standard error in one write, so that the lines of concurrent
// threads never interleave. A closed standard error leaves nothing to report to.
void write_stderr_line(std::string_view text);

}  // namespace platform
