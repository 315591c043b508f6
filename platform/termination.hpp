#pragma once

#include <sys/types.h>

// The end of a process asked for by SIGINT, SIGTERM or SIGHUP.
namespace platform {

// Handles those signals on a thread of its own: `before_ending` runs there first (for as
// long as it needs), then the process ends as killed by the signal, as the sender
// expects. A signal that was ignored when the process started stays ignored (nohup).
// Call once, before any other thread starts: the signals are blocked in the calling
// thread and so in every thread started after it.
void end_on_termination_signals(void (*before_ending)());

// Blocks for good once a termination signal is being handled, so that no other end of
// the process (an exit status, the report of a failure that the clean-up caused) comes
// before the one the signal asked for. Returns at once otherwise.
void hold_while_ending();

// Instead of ending this process, passes those signals and SIGQUIT on to a child: the one
// last named with pass_termination_signals_to, or, while none is named, to the next one
// named (the signal waits). What the terminal sent to the whole process group (Ctrl-C,
// Ctrl-\, a hang-up) is not passed on to a child in this process's group, which has it
// already. Call once.
// A signal that was ignored when the process started stays ignored; system calls that a
// signal interrupts are restarted.
void pass_on_termination_signals();

// The child that gets those signals from now on; 0 for none. Name a child as it starts
// (ProcessSpec::on_start), before a signal that came meanwhile is handled: one the terminal
// sent to the group after the child joined it would otherwise wait for the child and reach
// it a second time.
void pass_termination_signals_to(pid_t child);

}  // namespace platform
