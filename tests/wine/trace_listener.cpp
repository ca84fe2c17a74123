// A listener on the debug output buffer: a writer waits for DBWIN_BUFFER_READY, puts its process
// id and its text (up to the end of the 4 KiB section) into DBWIN_BUFFER and sets
// DBWIN_DATA_READY; the listener reads the text and sets DBWIN_BUFFER_READY for the next one.
#include "trace_listener.h"

#include "include/kvport.h"

namespace {

const DWORD SECTION_SIZE = 4096;
const DWORD TEXT_OFFSET = sizeof(DWORD); // the writer's process id comes first

void CloseIfOpen(HANDLE* handle) {
    if (*handle != NULL) {
        CloseHandle(*handle);
        *handle = NULL;
    }
}

void Release(TraceListener* listener) {
    if (listener->view != NULL) {
        UnmapViewOfFile(listener->view);
        listener->view = NULL;
    }
    CloseIfOpen(&listener->section);
    CloseIfOpen(&listener->dataReady);
    CloseIfOpen(&listener->bufferReady);
    CloseIfOpen(&listener->stop);
    CloseIfOpen(&listener->thread);
}

void Append(std::string* line, char c) {
    *line += c;
}

// The module's lines are printable already; anything else in the process could write any bytes,
// so they are escaped here as the module escapes them. A text of several lines gives several.
void WriteText(TraceListener* listener, const char* text, DWORD size) {
    std::string line;
    for (DWORD i = 0; i <= size; i++) {
        BYTE b = i < size ? (BYTE)text[i] : (BYTE)'\n';
        if (b == '\n' && !line.empty()) {
            listener->onLine(line, listener->context);
            listener->lines++;
            line.clear();
        } else if (b != '\n' && b != '\r') {
            PutTraceByte(&line, Append, b);
        }
    }
}

void TakeLine(TraceListener* listener) {
    DWORD processId = *(const DWORD*)listener->view;
    if (processId != listener->processId) {
        return;
    }
    const char* text = (const char*)listener->view + TEXT_OFFSET;
    DWORD size = 0;
    while (size < SECTION_SIZE - TEXT_OFFSET && text[size] != 0) {
        size++;
    }
    WriteText(listener, text, size);
}

DWORD WINAPI ListenerThread(LPVOID parameter) {
    TraceListener* listener = (TraceListener*)parameter;
    // A waiting line comes before the stop: WaitForMultipleObjects reports the first handle
    // that is set.
    HANDLE handles[2] = {listener->dataReady, listener->stop};
    SetEvent(listener->bufferReady);
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
        TakeLine(listener);
        SetEvent(listener->bufferReady);
    }
    return 0;
}

std::string Failure(const std::string& what) {
    DWORD code = GetLastError();
    return "cannot " + what + " (Win32 error " + std::to_string(code) + ")";
}

// A named object that another listener made first: a debug viewer holds the debug output.
std::string Taken(const char* name) {
    return std::string("another debug viewer is reading the debug output (") + name +
           " exists already); close it to see the trace here";
}

bool CreateOwnEvent(const char* name, HANDLE* event, std::string* error) {
    *event = CreateEventA(NULL, FALSE, FALSE, name);
    if (*event == NULL || GetLastError() == ERROR_ALREADY_EXISTS) {
        *error = *event == NULL ? Failure(std::string("create the event ") + name) : Taken(name);
        return false;
    }
    return true;
}

} // namespace

bool StartTraceListener(TraceListener* listener,
                        void (*onLine)(const std::string& line, void* context), void* context,
                        std::string* error) {
    *listener = TraceListener();
    listener->onLine = onLine;
    listener->context = context;
    listener->processId = GetCurrentProcessId();
    if (!CreateOwnEvent("DBWIN_BUFFER_READY", &listener->bufferReady, error) ||
        !CreateOwnEvent("DBWIN_DATA_READY", &listener->dataReady, error)) {
        Release(listener);
        return false;
    }
    listener->section = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                           SECTION_SIZE, "DBWIN_BUFFER");
    if (listener->section == NULL || GetLastError() == ERROR_ALREADY_EXISTS) {
        *error = listener->section == NULL ? Failure("create the section DBWIN_BUFFER")
                                           : Taken("DBWIN_BUFFER");
        Release(listener);
        return false;
    }
    listener->view = (const BYTE*)MapViewOfFile(listener->section, FILE_MAP_READ, 0, 0, 0);
    listener->stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (listener->view != NULL && listener->stop != NULL) {
        listener->thread = CreateThread(NULL, 0, ListenerThread, listener, 0, NULL);
    }
    if (listener->thread == NULL) {
        *error = Failure(listener->view == NULL ? "map the debug output buffer"
                                                : "start the trace listener");
        Release(listener);
        return false;
    }
    return true;
}

void StopTraceListener(TraceListener* listener) {
    if (listener->thread != NULL) {
        SetEvent(listener->stop);
        WaitForSingleObject(listener->thread, INFINITE);
    }
    Release(listener);
}
