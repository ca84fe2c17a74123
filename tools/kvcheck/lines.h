// kvcheck's two kinds of output: its lines on standard output, and on standard error why it
// cannot go on, prefixed "kvcheck: ". Each is flushed at once, so that a run cut short shows
// every line it reached.
#pragma once

#include <string>

void Say(const std::string& line);
void Refuse(const std::string& reason);
