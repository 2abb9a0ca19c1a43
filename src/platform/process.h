// Starting other programs: always with an argument vector (no command
// processor, nothing pasted into command text) and a PATH search that never
// looks in the working directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program `name` as the PATH search finds it: the first absolute PATH
// entry holding an executable regular file of that name. Empty and relative
// entries (which would mean the working directory) are skipped. A name that
// holds a '/' is not searched: it is returned when it is executable. "" when
// nothing is found.
std::string find_in_path(std::string_view name);

// Runs `argv` (argv[0] found through find_in_path) and waits for it. Standard
// input comes from /dev/null; output goes where ours goes. The program's exit
// code, 127 when it could not be started, 128 + signal when a signal ended it.
int shell_exit(const std::vector<std::string>& argv);

// The descriptor number under which run_detached hands a descriptor on.
constexpr int kPassedFd = 8;

// Starts `argv` in a session of its own (setsid) with standard input, output
// and error on /dev/null, and returns without waiting; the child is reaped in
// the background so it never lingers as a zombie. True when it was spawned;
// how the program ends later is not known here. `pass_fd`, when not -1, is
// open in the program as descriptor kPassedFd (a lock it goes on holding).
bool run_detached(const std::vector<std::string>& argv, int pass_fd = -1);

// How a program started by program_run ended.
struct Program_Run {
  int code = 127;         // exit code as shell_exit gives it
  bool finished = false;  // ended by itself, within the time and output bounds
  std::string out;        // what it wrote to standard output
};

// Runs `argv` and collects what it writes to standard output. A program
// still running after `seconds`, or past `max_bytes` of output, is killed
// (`finished` false). Standard input and error are /dev/null, so nothing it
// says reaches our own output.
Program_Run program_run(const std::vector<std::string>& argv, size_t max_bytes, int seconds);

// program_run's output when the program exited with 0 within the bounds;
// nullopt otherwise.
std::optional<std::string> program_output(const std::vector<std::string>& argv, size_t max_bytes, int seconds);
