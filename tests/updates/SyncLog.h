#pragma once

#include <string>
#include <vector>

// What this test program flushed to the disk: every fsync call goes through a recorder that
// notes the path of the file or folder before the system does the flush.
namespace nuvrel::testing {

// Starts a fresh record; until then, and after takeSyncLog, nothing is noted.
void startSyncLog();
// The paths flushed since startSyncLog, in order; stops recording.
std::vector<std::string> takeSyncLog();

}  // namespace nuvrel::testing
