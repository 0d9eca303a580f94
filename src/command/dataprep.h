#pragma once
// The dataprep mode: converts a dataset into npz training archives for an outside trainer.

namespace Command {

// Parses the whole command line (mode word included) with its own options. Ends the process
// with code 0 after help and with code 1 after an argument error. False after a failed run,
// which leaves no archive behind.
bool dataprep(int argc, char *argv[]);

}  // namespace Command
