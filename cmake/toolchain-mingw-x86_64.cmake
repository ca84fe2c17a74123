# Cross-compiles for 64-bit Windows with mingw-w64; CTest runs the test programs under 64-bit Wine.
# The posix thread model, because GoogleTest needs std::mutex; everything is linked statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# What the DLL needs on this architecture: one calling convention, names without decoration.
set(KV_DLL_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/../module/kvport64.def)
set(KV_DLL_LINK_OPTIONS "")
# The 64-bit loader itself, rather than the wrapper that picks one by the program it is given.
find_program(KV_WINE wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_WINE})
