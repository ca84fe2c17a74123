// Taking the module's lines at the source: its import address table entry for
// OutputDebugStringA, found by name through the image's import descriptors, is replaced.
#include "tools/host/trace_capture.h"

#include "include/kvport.h"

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

// The module's import slot of function from dll, or null.
ULONG_PTR* ImportSlot(HMODULE module, const char* dll, const char* function) {
    BYTE* base = (BYTE*)module;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (nt->Signature != IMAGE_NT_SIGNATURE || imports.VirtualAddress == 0) {
        return nullptr;
    }
    for (const IMAGE_IMPORT_DESCRIPTOR* d =
             (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress);
         d->Name != 0; d++) {
        if (lstrcmpiA((const char*)(base + d->Name), dll) != 0 || d->OriginalFirstThunk == 0) {
            continue;
        }
        const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME* byName =
                (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (lstrcmpA((const char*)byName->Name, function) == 0) {
                return (ULONG_PTR*)&slots->u1.Function;
            }
        }
    }
    return nullptr;
}

} // namespace

bool CaptureModuleTrace(HMODULE module, void (*onLine)(const std::string& line, void* context),
                        void* context, std::string* error) {
    ULONG_PTR* slot = ImportSlot(module, "KERNEL32.dll", "OutputDebugStringA");
    if (slot == nullptr) {
        *error = "the module imports no OutputDebugStringA from KERNEL32.dll, where its trace "
                 "would go";
        return false;
    }
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection)) {
        *error = "cannot reach the module's import of OutputDebugStringA (Win32 error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    g_onLine = onLine;
    g_context = context;
    if (*slot != (ULONG_PTR)TakeDebugString) {
        g_system = (OutputDebugStringFn)*slot;
        *slot = (ULONG_PTR)TakeDebugString;
    }
    VirtualProtect(slot, sizeof(*slot), protection, &protection);
    return true;
}
