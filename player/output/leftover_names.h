#pragma once
// Names of the temporary files an output writes where the file system has no
// unnamed ones. Each says whose it is: the program, the host and the process
// (".oggvorbis-zelk-HOST-PID-RANDOM.tmp"), so that a file left behind by a
// process that nobody could stop from leaving it (SIGKILL, a power cut) can be
// told from one that a running process is still writing, and removed.

#include <string>

// A fresh name for this process. Raises std::runtime_error when the system
// has no random numbers.
std::string TemporaryNameOfThisProcess();

// Removes from the folder (a descriptor, O_PATH will do) the temporary files
// of processes of this host that no longer run. A folder that cannot be
// listed is left as it is.
void RemoveLeftoverTemporaries(int folder);
