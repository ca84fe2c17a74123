# Cross-compiles for 64-bit Windows with mingw-w64; CTest runs the test programs under 64-bit Wine.
set(KV_MINGW_ARCH x86_64)
# The 64-bit loader itself, rather than the wrapper that picks one by the program it is given.
find_program(KV_WINE wine64 PATHS /usr/lib/wine REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
# What the DLL needs on this architecture: one calling convention, names without decoration.
set(KV_DLL_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/../module/kvport64.def)
set(KV_DLL_LINK_OPTIONS "")
