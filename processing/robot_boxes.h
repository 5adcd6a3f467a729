// processing/robot_boxes.h - robot boxes: on arriving mail or by their
// schedule the messages of a robot box are written to files, the box's
// command line runs over them (once per file, or once for all), and the
// senders get the box's reply message.
// Contract: RunRobotBoxes runs on the route thread; each due box gets one
// worker thread with a store object of its own, and never two at once.
// Programs run without a shell (the command line is split into an argument
// vector), in a process group of their own, as the box's system account
// when it names one (refused, and logged, when the server cannot switch
// to it); one that outlives its time is killed with its whole group. An
// envelope leaves the box only once the program for its message started.
// Nothing throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CMessageStore;
class CRobotMessageBox;

// Decision: a program runs at most ten minutes, or the box's wait span when
// its wait-for-time flag is set; the worker waits that long for a program
// it was told to wait for, and reaps the others before it ends, killing
// what overran.
inline constexpr uint32_t kRobotProgramLimitMs = 10 * 60 * 1000;

// Starts a worker for every robot box that is due and has none running.
void RunRobotBoxes(CMessageStore& store);
// Nonzero when the box's schedule says a run is due at `now` (an OLE date);
// a due run is recorded as the last run (registry "Robot" "Last%ld").
int RobotScheduleIsDue(CRobotMessageBox& box, double now);
// Waits for the running workers and forgets them; true when none is left
// (shutdown and tests).
bool WaitForRobotWorkers(uint32_t timeoutMs);

// The command line for one export file: "%FILE%" replaced by the path, bare
// (one file per message) or quoted and followed by a blank (one file for
// all messages).
std::string RobotCommandLine(const std::string& command, const std::string& path, bool isOneFile);
