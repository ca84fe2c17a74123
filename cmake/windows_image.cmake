# How every Windows image of the build is made: the same bytes from any folder at any time, and
# the DLL hardened as a binary review of a module in a SYSTEM service expects.

# Reproducible: no source or build folder in any image (__FILE__, debug info), no time stamps in
# the PE headers or the export directory. The build folder lies inside the source folder, and the
# last matching map wins, so it comes second.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
add_link_options(-Wl,--no-insert-timestamp)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The DLL has no SEH frames (no exceptions; DWARF unwinding), so it can say so: NO_SEH.
    set(KV_DLL_ARCH_LINK_OPTIONS -Wl,--no-seh)
    set(KV_DLL_ENTRY _KvImageEntry@12)
else()
    set(KV_DLL_ARCH_LINK_OPTIONS -Wl,--high-entropy-va)
    set(KV_DLL_ENTRY KvImageEntry)
endif()

# The module's DLL without the C runtime: no start files, no msvcrt, its own entry routine
# (module/image_entry.cpp) as the image's entry point. ASLR with relocations kept, DEP. libgcc
# only for helpers the compiler may call; it imports nothing. The linker map beside the DLL turns
# a crash offset into a function; its one source path (the .def file) is mapped away like the
# compiler's.
function(kv_harden_dll target)
    set(map $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map)
    target_link_options(${target} PRIVATE -s -nostdlib -Wl,--entry,${KV_DLL_ENTRY}
                        -Wl,--dynamicbase -Wl,--nxcompat ${KV_DLL_ARCH_LINK_OPTIONS} -Wl,-Map,${map})
    target_link_libraries(${target} PRIVATE gcc)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DMAP=${map} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                -DBINARY_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/map_paths.cmake
        VERBATIM)
endfunction()
