#pragma once
// The selfplay mode: the engine plays games against itself and stores their positions as
// packed binary training records.

namespace Command {

// Parses the whole command line (mode word included) with its own options. Ends the process
// with code 0 after help and with code 1 after an argument error.
void selfplay(int argc, char *argv[]);

}  // namespace Command
