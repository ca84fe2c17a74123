# Cross-compiles for 32-bit Windows with mingw-w64; CTest runs the test programs under Wine.
set(KV_MINGW_ARCH i686)
find_program(KV_WINE wine REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
# What the DLL needs on this architecture: stdcall names carry their arguments' size (@N), which
# the export file names and the linker drops from the export.
set(KV_DLL_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/../module/kvport.def)
set(KV_DLL_LINK_OPTIONS -Wl,--kill-at -Wl,--enable-stdcall-fixup)
