# Install rules and the Debian package. The executable finds the libraries it loads in a private
# folder through its RPATH; the configuration and the autostart entry go to the system's XDG
# configuration folder, the systemd user unit to where systemd looks for packaged user units.
# Builds without the service (the Qt-free native layer alone) install nothing.
if(NOT TARGET LocalService)
    return()
endif()
include(GNUInstallDirs)

# The executable loads the open video library at run time; it is built whenever the executable is.
if(TARGET videolib AND NOT WIN32 AND NOT VIDEO_CONTROL_LIBRARY)
    add_dependencies(LocalService videolib)
endif()

set(LOCALSERVICE_INSTALL_LIBRARY_DIR lib/localservice)
set(LOCALSERVICE_INSTALL_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/LocalService)
set(LOCALSERVICE_INSTALL_AUTOSTART_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
set(LOCALSERVICE_INSTALL_UNIT_DIR lib/systemd/user)
set(LOCALSERVICE_PACKAGE_CONTACT "LocalService maintainers <localservice@localhost>" CACHE STRING
    "Maintainer field of the Debian package")

file(RELATIVE_PATH library_dir_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${LOCALSERVICE_INSTALL_LIBRARY_DIR})
set_target_properties(LocalService PROPERTIES INSTALL_RPATH "$ORIGIN/${library_dir_from_bin}")
# The SLF library is loaded by name at run time; RPATH does not reach that, so the service looks there itself.
target_compile_definitions(appcore PRIVATE LOCALSERVICE_LIBRARY_DIR="${library_dir_from_bin}")

# What follows is the layout of a Linux desktop.
if(WIN32)
    return()
endif()

install(TARGETS LocalService RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(library video_control slf)
    if(TARGET ${library})
        install(TARGETS ${library} LIBRARY DESTINATION ${LOCALSERVICE_INSTALL_LIBRARY_DIR})
    endif()
endforeach()
# The open video library, which the service loads by default, beside the stand-in that tests choose.
if(TARGET videolib AND NOT VIDEO_CONTROL_LIBRARY)
    install(TARGETS videolib LIBRARY DESTINATION ${LOCALSERVICE_INSTALL_LIBRARY_DIR})
endif()
# The media process that the open library starts, beside it: the library looks in its own folder.
if(TARGET localservice-media AND TARGET videolib AND NOT VIDEO_CONTROL_LIBRARY)
    install(TARGETS localservice-media RUNTIME DESTINATION ${LOCALSERVICE_INSTALL_LIBRARY_DIR})
endif()
if(VIDEO_CONTROL_LIBRARY)
    install(FILES ${VIDEO_CONTROL_LIBRARY} DESTINATION ${LOCALSERVICE_INSTALL_LIBRARY_DIR})
endif()
# The page client for web developers: its npm tarball, and the built module to serve as it is.
if(LOCALSERVICE_CLIENT_TARBALL)
    install(FILES ${LOCALSERVICE_CLIENT_TARBALL} DESTINATION ${CMAKE_INSTALL_DATADIR}/localservice/client)
    install(DIRECTORY ${LOCALSERVICE_CLIENT_DIST}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/localservice/client/dist)
endif()

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${CMAKE_BINARY_DIR}/packaging)
configure_file(${packaging}/localservice.desktop.in ${generated}/localservice.desktop @ONLY)
configure_file(${packaging}/localservice.service.in ${generated}/localservice.service @ONLY)
install(FILES ${packaging}/LocalServiceConfig.json DESTINATION ${LOCALSERVICE_INSTALL_CONFIG_DIR})
install(FILES ${generated}/localservice.desktop DESTINATION ${LOCALSERVICE_INSTALL_AUTOSTART_DIR})
install(FILES ${generated}/localservice.service DESTINATION ${LOCALSERVICE_INSTALL_UNIT_DIR})

# Files under /etc are the administrator's: dpkg keeps their changes and removes them on purge.
set(conffiles "")
foreach(file ${LOCALSERVICE_INSTALL_CONFIG_DIR}/LocalServiceConfig.json
        ${LOCALSERVICE_INSTALL_AUTOSTART_DIR}/localservice.desktop)
    if(file MATCHES "^/etc/")
        string(APPEND conffiles "${file}\n")
    endif()
endforeach()
file(WRITE ${generated}/conffiles "${conffiles}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME localservice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LOCALSERVICE_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local companion service for web pages that show and control video")
set(CPACK_PACKAGE_DESCRIPTION "LocalService runs in the user's desktop session and gives a web page a \
native plug-in window in which a video control library plays live and recorded video. Pages talk \
to it on 127.0.0.1 over WebSocket or plain HTTP.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The open library finds its decoders, parsers and sinks as GStreamer plug-ins at run time, which
# dpkg-shlibdeps cannot see.
if(TARGET videolib AND NOT VIDEO_CONTROL_LIBRARY)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, \
gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gstreamer1.0-x")
    # The media process's seccomp filter.
    if(TARGET sandbox)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libseccomp2")
    endif()
    # Window-mode sound; the plug-ins hold the sound back ends, which dpkg-shlibdeps cannot see.
    get_property(videolib_sound GLOBAL PROPERTY LOCALSERVICE_VIDEOLIB_SOUND)
    if(videolib_sound)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt5multimedia5, libqt5multimedia5-plugins")
    endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${generated}/conffiles;${packaging}/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
