# The version has one source, project(VERSION) in CMakeLists.txt. From it come a header for the
# programs (generated/kvport_version.h in the build tree) and the version resource of each
# Windows image, which Explorer, PowerShell's VersionInfo and an upgrade compare.
set(KV_PRODUCT_NAME "kvport")
set(KV_COMPANY_NAME "kvport project")
set(KV_COPYRIGHT "Copyright (C) 2026 the kvport authors")

set(KV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvport_version.h.in ${KV_GENERATED_DIR}/kvport_version.h
               @ONLY)

# Gives a Windows target a VERSIONINFO resource. type is VFT_DLL or VFT_APP.
function(kv_version_resource target type description)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    if(type STREQUAL "VFT_DLL")
        set(KV_RC_FILE_NAME ${name}.dll)
    else()
        set(KV_RC_FILE_NAME ${name}.exe)
    endif()
    set(KV_RC_FILE_TYPE ${type})
    set(KV_RC_DESCRIPTION "${description}")
    set(KV_RC_INTERNAL_NAME ${name})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
