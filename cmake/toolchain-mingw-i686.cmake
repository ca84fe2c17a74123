# Cross-compiles for 32-bit Windows with mingw-w64; CTest runs the test programs under Wine.
# The posix thread model, because GoogleTest needs std::mutex; everything is linked statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# What the DLL needs on this architecture: stdcall names carry their arguments' size (@N), which
# the export file names and the linker drops from the export.
set(KV_DLL_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/../module/kvport.def)
set(KV_DLL_LINK_OPTIONS -Wl,--kill-at -Wl,--enable-stdcall-fixup)
find_program(KV_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_WINE})
