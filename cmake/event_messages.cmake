# The DLL's message table: module/event_messages.mc, compiled by mingw's windmc into a resource
# script and its binary, which windres links into the image. The same source for both builds, so
# the 32-bit and the 64-bit DLL carry the same messages.
find_program(KV_WINDMC ${KV_MINGW_ARCH}-w64-mingw32-windmc REQUIRED)

function(kv_message_table target mc)
    get_filename_component(name ${mc} NAME_WE)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages)
    set(rc ${folder}/${name}.rc)
    add_custom_command(OUTPUT ${rc} ${folder}/MSG00409.bin
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                       COMMAND ${KV_WINDMC} -h ${folder} -r ${folder} ${mc}
                       DEPENDS ${mc} VERBATIM)
    target_sources(${target} PRIVATE ${rc})
    # windres finds the script's binary through the include path.
    target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${folder}>)
endfunction()
