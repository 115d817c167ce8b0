// The command line: reads the arguments, chooses the run mode by whether the
// archive opens for reading, and for a new archive builds the file list before
// the archive library measures the files, writes the header and codes them.
#pragma once

namespace vokra {

// Runs the archiver; returns the process's exit status after printing the
// run's errors and the exit report.
int runArchiver(int argc, char** argv);

}  // namespace vokra
