// The program's entry point after start-up: reads the command line, chooses the
// run mode by whether the archive opens for reading, and for a new archive
// builds the file list, measures the files and writes the header before the
// per-file loop takes over.
#pragma once

namespace vokra {

// Runs the archiver; ends the process with the run's exit status.
[[noreturn]] void runArchiver(int argc, char** argv);

}  // namespace vokra
