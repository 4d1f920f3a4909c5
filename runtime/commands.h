// Directories made with exact permission bits, and shell commands run in
// child processes: started from an argument vector (never through popen or
// system), fed or read through pipes, bounded by a time limit, and always
// collected so that no child stays a zombie.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "runtime/text.h"

// Makes the directory with exactly the given permission bits: the
// file-creation mask is 0 for the one mkdir call and restored afterwards.
// True when the directory was made.
bool MakeDir(const char* path, mode_t mode);

// A command for "/bin/sh -c LINE sh ARG1 ... ARGn". The line may refer to
// the words as "${1}" ... "${n}"; they reach the command as data only, never
// as shell text.
struct ShellCommand {
  std::string line;
  std::vector<std::string> args;
};

// What became of one command.
struct CommandRun {
  bool started = false;  // a child process was made
  int status = 0;        // raw wait status, as pclose gives it (exit 3: 768; signal S: S)
};

// Runs the command with its standard output read back in blocks of up to
// 10000 bytes, each written to the current output sink as it comes. The
// child runs in a process group of its own and is waited for.
CommandRun RunCommandReading(const ShellCommand& command);
// Runs the command with `input` written to its standard input (a child that
// stops reading ends the input quietly). With `wait` the child runs in a
// group of its own and is waited for; without it the call returns once the
// input is written, and the child is collected later.
CommandRun RunCommandWriting(const ShellCommand& command, Span input, bool wait);
// The command in a child process with the request's standard streams. With
// 'w' in `mode` it is waited for: 0, or -1 when the wait failed; without it
// the child's process id at once. -1 when no process could be made.
int Spawn(const ShellCommand& command, Span mode);

// Forks the request process after flushing every stdio stream. The child
// holds no file lock (record locks belong to one process) and has no
// children of its own yet; the parent collects the child later. The fork
// result: the child's id in the parent, 0 in the child, -1 on failure.
pid_t ForkRequest();

// The seconds a waited command may run: the setting VELL_COMMAND_TIMEOUT
// (default 300; 0 means no limit). Past it the child's group gets SIGTERM,
// then SIGKILL 2 seconds later, and the child is reaped.
int CommandTimeoutSeconds();

// Collects, without blocking, the children that were not waited for
// (background commands, the fork child). The command verbs call it, and so
// does the release of the request.
void CollectChildren();
