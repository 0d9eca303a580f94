#pragma once
// The tuning mode: fits the classic tables to packed binary game records and saves them as
// classic model files.

namespace Command {

// Parses the whole command line (mode word included) with its own options. Ends the process
// with code 0 after help and with code 1 after an argument error; a failed run is reported and
// returns false.
bool tuning(int argc, char *argv[]);

}  // namespace Command
