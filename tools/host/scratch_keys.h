// The registry keys a host makes for its run, under HKEY_LOCAL_MACHINE: the monitor's key, the
// ports key, port keys. One scheme for every host: a key is made only where none of that name
// exists, marked with the run (program, process id and the process's start, so that a reused id
// is no match), recorded, and removed again newest first at the end of the run, also after Ctrl+C
// or a crash. A later run of any host removes what a run whose process is gone left behind; a
// key without a mark is never removed. An existing key that a run uses as it stands is claimed
// with a mark of its own, so that two live runs never use one key: the claim goes with the run.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

// The monitor's key, above the ports key.
#define KV_MONITOR_KEY_PATH "System\\CurrentControlSet\\Control\\Print\\Monitors\\" KV_MONITOR_NAME

// The values that carry the marks: "PROGRAM PID START".
#define KV_MADE_BY_VALUE "KvportMadeBy"
#define KV_USED_BY_VALUE "KvportUsedBy"

// The program named in this process's marks: its own file name without the extension ("kvcheck")
// unless set otherwise here, before the first key.
void SetScratchProgram(const std::string& program);

// Removes what ended runs left: marked port keys, then the ports key and the monitor's key when
// marked and empty, and ended runs' claims. Returns how many keys went.
int ReapScratchKeys();

// Makes HKLM\path and any missing key above it, each marked and recorded. *made says whether
// path itself was made (false: it existed, and is left as it is). On failure, the registry's
// code.
LONG MakeScratchKey(const std::string& path, bool* made);

// A port key named PREFIX-PID-N under the ports key, made where none of that name exists, with
// HostName hostName. False with *failure when the registry refuses.
bool MakeScratchPort(const std::string& prefix, const std::string& hostName, std::string* name,
                     std::string* failure);

// The live process, other than this one, whose mark (made or claimed) the key carries; 0 for
// none. *program receives that run's program name.
DWORD KeyHolder(const std::string& path, std::string* program);
// Claims an existing key for this run. False, with *holder, when another live run holds it; a
// claim that cannot be written gives false with *holder 0 and *error.
bool ClaimKey(const std::string& path, DWORD* holder, std::string* program, LONG* error);

// Removes the recorded keys at path and below it, newest first, and forgets them.
void RemoveScratchKey(const std::string& path);
// Removes every recorded key newest first (one that others' keys still hang below stays, with its
// mark, for a later run to remove) and drops this run's claims. Safe from any thread and more than
// once.
void RemoveScratchKeys();
// Keeps the made keys for good, without marks (they are then the operator's), and drops claims.
void KeepScratchKeys();

// The names of the keys right below HKLM\path; none when it cannot be opened (*error, where
// given, holds the registry's code for the open).
std::vector<std::string> SubkeyNames(const std::string& path, LONG* error = nullptr);

// Holds the keys' lock (this process's threads and other hosts' runs) for a sequence of steps that
// no other run may come between, such as kvprint's set-up of a port. The calls above take it too.
struct ScratchKeysHeld {
    ScratchKeysHeld();
    ~ScratchKeysHeld();
};

// "HKLM\path", as a registry editor and reg.exe show it.
std::string KeyDisplayName(const std::string& path);
