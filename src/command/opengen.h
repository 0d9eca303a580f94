#pragma once
// The opengen mode: writes random balanced openings, one position string per line.

namespace Command {

// Parses the whole command line (mode word included) with its own options. Ends the process
// with code 0 after help and with code 1 after an argument error.
void opengen(int argc, char *argv[]);

}  // namespace Command
