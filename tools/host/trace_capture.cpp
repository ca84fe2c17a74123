// Taking the module's lines at the source: its import of OutputDebugStringA is pointed here.
#include "tools/host/trace_capture.h"

#include "include/kvport.h"
#include "tools/host/import_slot.h"

namespace {

typedef void(WINAPI* OutputDebugStringFn)(LPCSTR text);

OutputDebugStringFn g_system = NULL;
void (*g_onLine)(const std::string& line, void* context) = NULL;
void* g_context = NULL;

// A text of several lines gives several; empty ones are left out.
void WINAPI TakeDebugString(LPCSTR text) {
    DWORD lastError = GetLastError();
    if (text != NULL && g_onLine != NULL) {
        std::string line;
        for (const char* c = text;; c++) {
            BYTE b = (BYTE)*c;
            if ((b == 0 || b == '\n') && !line.empty()) {
                g_onLine(line, g_context);
                line.clear();
            } else if (b != 0 && b != '\n' && b != '\r') {
                line += (char)b;
            }
            if (b == 0) {
                break;
            }
        }
    }
    SetLastError(lastError);
    g_system(text);
}

} // namespace

bool CaptureModuleTrace(HMODULE module, void (*onLine)(const std::string& line, void* context),
                        void* context, std::string* error) {
    const ULONG_PTR* slot = ImportSlot(module, "KERNEL32.dll", "OutputDebugStringA");
    if (slot == nullptr) {
        *error = "the module imports no OutputDebugStringA from KERNEL32.dll, where its trace "
                 "would go";
        return false;
    }
    g_onLine = onLine;
    g_context = context;
    // The system's own entry is kept before the slot points here, which it may already do.
    if (*slot != (ULONG_PTR)TakeDebugString) {
        g_system = (OutputDebugStringFn)*slot;
    }
    if (!PointImport(module, "KERNEL32.dll", "OutputDebugStringA", (void*)TakeDebugString,
                     nullptr)) {
        *error = "cannot reach the module's import of OutputDebugStringA (Win32 error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}
