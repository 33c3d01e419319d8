# The Windows folder a user unzips and runs: LocalService.exe with every DLL it loads beside it (Qt, the
# windows platform plugin, the compiler's runtime, zlib, the two vendor libraries) and the default
# configuration; `cpack` packs it as LocalService-<version>-win64.zip.
install(TARGETS LocalService video_control slf RUNTIME DESTINATION . LIBRARY DESTINATION . ARCHIVE EXCLUDE_FROM_ALL)

foreach(module Core Gui Widgets Network)
    install(FILES $<TARGET_FILE:Qt5::${module}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin> DESTINATION platforms)

# The runtime DLLs the compiler and the MinGW sysroot provide.
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_path}")
        find_file(runtime_path_${runtime} ${runtime} PATHS ${CMAKE_FIND_ROOT_PATH}/lib ${CMAKE_FIND_ROOT_PATH}/bin
                  NO_DEFAULT_PATH)
        set(runtime_path ${runtime_path_${runtime}})
    endif()
    if(NOT EXISTS "${runtime_path}")
        message(FATAL_ERROR "${runtime} not found for the Windows package")
    endif()
    install(FILES ${runtime_path} DESTINATION .)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/LocalServiceConfig.json DESTINATION .)
# The page client for web developers: its npm tarball, and the built module to serve as it is.
if(LOCALSERVICE_CLIENT_TARBALL)
    install(FILES ${LOCALSERVICE_CLIENT_TARBALL} DESTINATION client)
    install(DIRECTORY ${LOCALSERVICE_CLIENT_DIST}/ DESTINATION client/dist)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME LocalService)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME LocalService-${PROJECT_VERSION}-win64)
include(CPack)
