// Reading the document and saving the back channel.
#include "tools/kvprint/streams.h"

BOOL OpenInput(const std::string& path, InputSource* input, DWORD* error) {
    if (path == "-") {
        input->handle = GetStdHandle(STD_INPUT_HANDLE);
        input->isStandardInput = true;
        input->name = "standard input";
        if (input->handle == NULL || input->handle == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return FALSE;
        }
        return TRUE;
    }
    input->name = path;
    input->handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (input->handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return FALSE;
    }
    // A size is only meaningful for a regular file; a pipe or device just ends.
    LARGE_INTEGER size;
    if (GetFileType(input->handle) == FILE_TYPE_DISK && GetFileSizeEx(input->handle, &size)) {
        input->sizeKnown = true;
        input->size = (unsigned long long)size.QuadPart;
    }
    return TRUE;
}

BOOL ReadInputBlock(InputSource* input, BYTE* buffer, DWORD size, DWORD* got, DWORD* error) {
    DWORD total = 0;
    // Pipes hand over what they have; keep reading so every write but the last is a full block.
    while (total < size) {
        DWORD n = 0;
        if (!ReadFile(input->handle, buffer + total, size - total, &n, NULL)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
                break; // the writing end has closed: the end of the input
            }
            *error = code;
            *got = total;
            return FALSE;
        }
        if (n == 0) {
            break;
        }
        total += n;
    }
    *got = total;
    return TRUE;
}

void CloseInput(InputSource* input) {
    if (!input->isStandardInput && input->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(input->handle);
    }
    input->handle = INVALID_HANDLE_VALUE;
}

BOOL OpenBackChannel(const std::string& path, BackChannel* channel, DWORD* error) {
    if (path == "-") {
        channel->handle = GetStdHandle(STD_OUTPUT_HANDLE);
        channel->isStandardOutput = true;
        channel->name = "standard output";
        if (channel->handle == NULL || channel->handle == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return FALSE;
        }
        return TRUE;
    }
    channel->name = path;
    channel->handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
    if (channel->handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL WriteBackChannel(BackChannel* channel, const BYTE* data, DWORD count, DWORD* error) {
    DWORD done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(channel->handle, data + done, count - done, &n, NULL)) {
            *error = GetLastError();
            return FALSE;
        }
        if (n == 0) {
            *error = ERROR_WRITE_FAULT;
            return FALSE;
        }
        done += n;
    }
    return TRUE;
}

void CloseBackChannel(BackChannel* channel) {
    if (!channel->isStandardOutput && channel->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(channel->handle);
    }
    channel->handle = INVALID_HANDLE_VALUE;
}
