#pragma once
// The database mode: edits an opening database by commands from the `commands` option or
// standard input.

namespace Command {

// Parses the whole command line (mode word included) with its own options. Ends the process
// with code 0 after help and with code 1 after an argument or storage error at start.
void database(int argc, char *argv[]);

}  // namespace Command
