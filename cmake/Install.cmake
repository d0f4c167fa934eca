# `cmake --install` (prefix /usr/local unless --prefix says otherwise): the executable and its web viewer module
# (<prefix>/lib/quorvel), the resources folder where the installed program looks for it (<prefix>/share/quorvel,
# beside <prefix>/bin), and what makes Quorvel part of the desktop: the desktop entry, the icon in the hicolor theme, the AppStream metadata and the MIME definitions of
# the document types the system does not know. The desktop entry and the MIME definitions are written by
# quorvel-desktop-files from the program's own type tables, so the two never disagree.
if(NOT QUORVEL_UI)
    return()
endif()

include(GNUInstallDirs)

set(QUORVEL_DESKTOP_ID org.quorvel.Quorvel)
set(desktop_build ${PROJECT_BINARY_DIR}/desktop)

add_custom_command(
    OUTPUT ${desktop_build}/icons/256x256/apps/${QUORVEL_DESKTOP_ID}.png ${desktop_build}/mime/${QUORVEL_DESKTOP_ID}.xml
    COMMAND quorvel-desktop-files icons ${PROJECT_SOURCE_DIR}/data/icons/${QUORVEL_DESKTOP_ID}.svg ${desktop_build}/icons
    COMMAND quorvel-desktop-files mime ${desktop_build}/mime/${QUORVEL_DESKTOP_ID}.xml
    DEPENDS quorvel-desktop-files ${PROJECT_SOURCE_DIR}/data/icons/${QUORVEL_DESKTOP_ID}.svg
    COMMENT "Writing the icons and MIME definitions"
    VERBATIM)
add_custom_target(quorvel-desktop-data ALL
    DEPENDS ${desktop_build}/icons/256x256/apps/${QUORVEL_DESKTOP_ID}.png ${desktop_build}/mime/${QUORVEL_DESKTOP_ID}.xml)

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The web viewer module, where the program looks for it (src/App/CMakeLists.txt): not a shared library for others.
install(TARGETS quorvel-web-viewers LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel
    PATTERN README.md EXCLUDE PATTERN ".*" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUORVEL_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/${QUORVEL_DESKTOP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${desktop_build}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${desktop_build}/mime/${QUORVEL_DESKTOP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# The desktop entry names the installed executable by its full path, known only at install time (--prefix).
install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(NOT IS_ABSOLUTE \"\${prefix}\")
        get_filename_component(prefix \"\${prefix}\" ABSOLUTE)
    endif()
    set(entry \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_DATADIR}/applications/${QUORVEL_DESKTOP_ID}.desktop\")
    message(STATUS \"Installing: \${entry}\")
    execute_process(
        COMMAND \"$<TARGET_FILE:quorvel-desktop-files>\" entry \"\${prefix}/${CMAKE_INSTALL_BINDIR}/quorvel\" \"\${entry}\"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR \"Could not write \${entry}\")
    endif()
")

# Refresh the desktop's caches of the installed prefix; skipped for a staged (DESTDIR) install, whose packager
# does it on the target system.
install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        set(share \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
        find_program(update_mime update-mime-database)
        find_program(update_desktop update-desktop-database)
        find_program(update_icons NAMES gtk4-update-icon-cache gtk-update-icon-cache)
        if(update_mime)
            execute_process(COMMAND \"\${update_mime}\" \"\${share}/mime\" OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(update_desktop)
            execute_process(COMMAND \"\${update_desktop}\" -q \"\${share}/applications\" OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(update_icons AND EXISTS \"\${share}/icons/hicolor/index.theme\")
            execute_process(COMMAND \"\${update_icons}\" -q -t -f \"\${share}/icons/hicolor\" OUTPUT_QUIET ERROR_QUIET)
        endif()
    endif()
")
