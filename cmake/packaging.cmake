# Installation into /usr and the Debian package: `cpack -G DEB` in a build folder (see
# scripts/package.sh). The programs, a desktop entry, the icon, manual pages and the docs Debian
# asks for.
include(GNUInstallDirs)

set(KORVAND_PACKAGE korvand-panel)
set(KORVAND_PACKAGE_MAINTAINER "Korvand panel developers <maintainers@korvand.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(korvand_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(korvand_packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(korvand_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${KORVAND_PACKAGE})

# Debian keeps manual pages and changelogs compressed, without a time stamp in the gzip header.
set(korvand_gzipped)
function(korvand_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9 -n -c ${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
    set(korvand_gzipped ${korvand_gzipped} ${output} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${korvand_packaging_out})
foreach(program Project1 korvandctl korvand-sim korvand-scpid)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        korvand_gzip(${korvand_packaging}/man/${program}.1 ${korvand_packaging_out}/${program}.1.gz)
        install(FILES ${korvand_packaging_out}/${program}.1.gz
                DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()
korvand_gzip(${korvand_packaging}/debian/changelog ${korvand_packaging_out}/changelog.Debian.gz)
add_custom_target(korvand_package_files ALL DEPENDS ${korvand_gzipped})

if(TARGET Project1)
    install(FILES ${korvand_packaging}/korvand-panel.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The window's own icon, drawn by tools/art/make_art.
    install(FILES ${PROJECT_SOURCE_DIR}/src/ui/resources/icon.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
            RENAME korvand-panel.png)
endif()
if(TARGET korvand-scpid)
    # A template unit, not enabled by the package: the instance names the port.
    install(FILES ${korvand_packaging}/korvand-scpid@.service
            DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
install(FILES ${korvand_packaging}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${KORVAND_PACKAGE})
install(FILES ${korvand_packaging}/debian/copyright ${korvand_packaging}/debian/README.Debian
              ${korvand_packaging_out}/changelog.Debian.gz
        DESTINATION ${korvand_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/examples/lead_acid_charge.csv
              ${PROJECT_SOURCE_DIR}/examples/burn_in.csv
        DESTINATION ${korvand_doc_dir}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KORVAND_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Korvand panel developers")
set(CPACK_PACKAGE_CONTACT ${KORVAND_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its platform plugins (xcb, wayland) at run time; no library dependency names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt's own buttons and dialogs in the operator's language; ours are compiled in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(korvand_also "korvand-sim, a simulated device on a pseudo-terminal
for trying the panel without one.")
set(korvand_scpid "")
if(TARGET korvand-scpid)
    set(korvand_scpid "
.
korvand-scpid serves the device as a SCPI instrument over TCP without a
window, for a service manager: the systemd template unit
korvand-scpid@.service takes the port as its instance.")
endif()
if(TARGET korvandctl)
    set(korvand_also "korvandctl, which reads and sets the device from
scripts, and korvand-sim, a simulated device on a pseudo-terminal for trying
the panel without one.")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "control panel for the Korvand v1 bench power device
Project1 sets the voltage and current set-points of a Korvand v1 bench power
device, switches its output and shows the measured voltage and current. It
talks to the device on a serial line (com1, which is /dev/ttyS0, or any port
given with --port) at 28800 baud.
.
The user must be allowed to open the serial port: be a member of the group
that owns the device, on Debian the group dialout (adduser USER dialout, then
log in again).
.
The package also holds ${korvand_also}${korvand_scpid}")
# Strips what CPACK_STRIP_FILES leaves: the compiler's .comment and .note sections.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_notes.cmake)
include(CPack)
