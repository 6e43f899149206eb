// open_files_limit.h - room for every port's descriptors before any port is
// touched.
//
// A port takes at most six descriptors while it runs (the port, its stop and
// quit events, its thread's wake and end descriptors, the event of its wait
// for a unit id where ids are taken), and a log one more; the
// process needs some of its own (standard streams, the records file and its
// journal, the line's connection). The usual soft limit of 1024 open files
// would let a station of a few hundred ports fail port by port at the start;
// the hard limit, which only an administrator raises, is most often far
// higher. So the soft limit is raised to what the run needs, never lowered,
// never beyond the hard limit. The process's table of descriptors is then
// grown once to that size, rather than step by step while the ports' threads
// are made.
//
// Every front end gets it through StationSession::Open, which makes room
// before it opens anything; drovik-cli flash asks first, among the other
// refusals of its command line.
//
// Thread rules: the front end's thread, before the ports' threads start.
// Failures: false, and one line that says how many ports fit and how to
// raise the limit.
#pragma once

#include <cstddef>
#include <string>

namespace drovik::station {

// The open files a run of nPorts ports needs, with a log for each or not.
std::size_t OpenFilesNeeded(std::size_t nPorts, bool bLogs);

// Raises the soft limit of open files to OpenFilesNeeded where it is lower.
bool MakeRoomForPorts(std::size_t nPorts, bool bLogs, std::string& error);

}  // namespace drovik::station
