// Pointing one of a loaded image's imports elsewhere: its import address table entry, found by
// name through the image's import descriptors, is replaced. The hosts take the module's trace
// and event-log calls this way, and the test DLLs with a planted fault their own socket calls.
// Only system calls, so that a DLL without the C runtime can use it too.
#pragma once

#include "platform/platform.h"

// The image's import slot of function from dll (matched without regard to case), or null.
inline ULONG_PTR* ImportSlot(HMODULE image, const char* dll, const char* function) {
    BYTE* base = (BYTE*)image;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return NULL;
    }
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (nt->Signature != IMAGE_NT_SIGNATURE || imports.VirtualAddress == 0) {
        return NULL;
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
    return NULL;
}

// Points the image's import of function from dll at to. *was (when not null) gets what the slot
// held before, unless it already held to, so that pointing twice keeps the system's own entry.
// FALSE when the image has no such import or the slot cannot be written (the thread's last
// error then says why).
inline BOOL PointImport(HMODULE image, const char* dll, const char* function, void* to,
                        void** was) {
    ULONG_PTR* slot = ImportSlot(image, dll, function);
    DWORD protection = 0;
    if (slot == NULL || !VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection)) {
        return FALSE;
    }
    if (*slot != (ULONG_PTR)to) {
        if (was != NULL) {
            *was = (void*)*slot;
        }
        *slot = (ULONG_PTR)to;
    }
    VirtualProtect(slot, sizeof(*slot), protection, &protection);
    return TRUE;
}
