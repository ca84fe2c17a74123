// kvcheck's two kinds of output: its lines on standard output, and on standard error why it
// cannot go on, prefixed "kvcheck: ". Each is flushed at once, so that a run cut short shows
// every line it reached. The lines can also be kept, for the report.
#pragma once

#include <string>
#include <vector>

void Say(const std::string& line);
void Refuse(const std::string& reason);

// From now on, every line said is also kept (from the main thread only).
void KeepLines();
// The lines kept since KeepLines, and no more are kept.
std::vector<std::string> KeptLines();
