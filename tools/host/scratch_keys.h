// The registry session of a host's run, under HKEY_LOCAL_MACHINE: the keys it makes (the
// monitor's key, the ports key, port keys), the existing keys it claims and the values it writes
// over, in one undo log that is undone newest first at the end of the run, also after Ctrl+C or a
// crash. One scheme for every host: a key is made only where none of that name exists and is
// marked with the run (program, process id and the process's start, so that a reused id is no
// match). A later run of any host removes what a run whose process is gone left behind; a key
// without a mark is never removed. An existing key that a run uses as it stands is claimed with a
// mark of its own, so that two live runs never use one key: the claim goes with the run.
//
// Every call that looks at or changes the session holds one lock, shared by this process's threads
// and every other host's run; a sequence of steps that no other run may come between holds it
// with ScratchKeysHeld around them, and the calls inside take it again. A call that cannot take it
// within its bound (10 s) changes nothing and says so: ERROR_TIMEOUT, or the code that kept the
// lock from being opened.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

// The values that carry the marks: "PROGRAM PID START".
#define KV_MADE_BY_VALUE "KvportMadeBy"
#define KV_USED_BY_VALUE "KvportUsedBy"

// The lock's bound, unless SetScratchLockWait gives another.
#define KV_KEYS_LOCK_WAIT_MS 10000

// The program named in this process's marks: its own file name without the extension ("kvcheck")
// unless set otherwise here, before the first key.
void SetScratchProgram(const std::string& program);
// How long a call waits for the lock that another run holds.
void SetScratchLockWait(DWORD milliseconds);

// Holds the lock for as long as it lives. held is false when the lock could not be taken within
// its bound; error then holds why (ERROR_TIMEOUT: another run held it all that time), and the
// holder must change nothing.
struct ScratchKeysHeld {
    ScratchKeysHeld();
    ~ScratchKeysHeld();
    ScratchKeysHeld(const ScratchKeysHeld&) = delete;
    ScratchKeysHeld& operator=(const ScratchKeysHeld&) = delete;
    bool held;
    LONG error;
};

// What a host says when the lock was not had: "another run of a host has held ...".
std::string KeysLockFailure(LONG error);

// Removes what ended runs left: marked port keys, then the ports key and the monitor's key when
// marked and empty, and ended runs' claims. Returns how many keys went (0 without the lock).
int ReapScratchKeys();

// Makes HKLM\path and any missing key above it, each marked and logged. *made says whether path
// itself was made (false: it existed, and is left as it is). On failure, the registry's code.
LONG MakeScratchKey(const std::string& path, bool* made);

// Sets a value of the existing key HKLM\path, its old state (or its absence) logged, so that the
// end of the run puts it back; with forThisRunOnly it is put back also when the run keeps its keys
// (KeepScratchKeys). The registry's code.
LONG SetScratchValue(const std::string& path, const char* name, DWORD type, const void* data,
                     DWORD size, bool forThisRunOnly = false);
// The same through the wide-character call, as a Unicode program stores one.
LONG SetScratchValueW(const std::string& path, const wchar_t* name, DWORD type, const void* data,
                      DWORD size);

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

// The first change that could not be undone: a value not put back (path and value), or the lock
// not had (path empty).
struct ScratchFailure {
    LONG result = ERROR_SUCCESS;
    std::string path;
    std::string value;
};

// Undoes the logged changes at path and below it, newest first, and forgets them.
void RemoveScratchKey(const std::string& path);
// Undoes every logged change newest first: values put back, claims dropped, made keys removed (one
// that others' keys still hang below stays, with its mark, for a later run to remove). Safe from
// any thread and more than once. False, with *failure where given, when a change could not be
// undone; without the lock nothing is undone and the log is kept.
bool RemoveScratchKeys(ScratchFailure* failure = nullptr);
// Keeps the made keys for good, without marks (they are then the operator's), and the values set,
// drops claims, and puts back the values set for this run only. False as above.
bool KeepScratchKeys(ScratchFailure* failure = nullptr);

// The names of the keys right below HKLM\path; none when it cannot be opened (*error, where
// given, holds the registry's code for the open).
std::vector<std::string> SubkeyNames(const std::string& path, LONG* error = nullptr);

// "HKLM\path", as a registry editor and reg.exe show it.
std::string KeyDisplayName(const std::string& path);
