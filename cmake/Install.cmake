# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where, and the Debian package (`cpack -G DEB`).
# Paths come from GNUInstallDirs (included by the top-level CMakeLists.txt);
# configure with -DCMAKE_INSTALL_PREFIX=/usr for a package, so that the
# settings land in /etc (scripts/build-package.sh does this).

set(QIM_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(QIM_APPSTREAM_ID org.qimwriter.QimWriter)

# Installation settings: a configuration file of the system.
install(FILES ${QIM_PACKAGING}/qimwriter.conf
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/qimwriter)
# The udev rule that opens the programmer to the user at the seat.
install(FILES ${QIM_PACKAGING}/70-qimwriter-programmer.rules DESTINATION lib/udev/rules.d)
# Desktop entry, icon, AppStream metadata, shell completion.
install(FILES ${QIM_PACKAGING}/qimwriter.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QIM_PACKAGING}/icons/qimwriter.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${QIM_PACKAGING}/${QIM_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${QIM_PACKAGING}/bash-completion/qimwriter-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages and the package's change log, compressed as Debian wants them
# (gzip -9, no name or time stamp in the header, so the bytes are reproducible).
find_program(QIM_GZIP gzip REQUIRED)
set(QIM_COMPRESSED "")
function(qim_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QIM_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(QIM_COMPRESSED ${QIM_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()
set(QIM_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${QIM_PACKAGING_OUT})
qim_gzip(${QIM_PACKAGING}/man/qimwriter.1 ${QIM_PACKAGING_OUT}/qimwriter.1.gz)
qim_gzip(${QIM_PACKAGING}/man/qimwriter-cli.1 ${QIM_PACKAGING_OUT}/qimwriter-cli.1.gz)
qim_gzip(${QIM_PACKAGING}/debian/changelog ${QIM_PACKAGING_OUT}/changelog.gz)
add_custom_target(qim_packaging_files ALL DEPENDS ${QIM_COMPRESSED})
install(FILES ${QIM_PACKAGING_OUT}/qimwriter.1.gz ${QIM_PACKAGING_OUT}/qimwriter-cli.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's own documentation folder (CMAKE_INSTALL_DOCDIR would be named
# after the CMake project, not the package).
install(FILES ${QIM_PACKAGING}/debian/copyright ${QIM_PACKAGING_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qimwriter)

# --- Debian package ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qimwriter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QIM Writer developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "in-system programming of QIM microcontrollers")
set(CPACK_PACKAGE_DESCRIPTION
"QIM Writer drives the USB HID programmer of the QIM family of 32-bit
microcontrollers: it imports Intel HEX images and production files into the
programmer, runs blank check, erase, program and verify on the target chip,
prepares production files and merges images.
.
The package holds the window for production operators (qimwriter), the
command-line tool for scripted stations (qimwriter-cli), the udev rule that
lets the user at the seat open the programmer, and the installation settings
in /etc/qimwriter/qimwriter.conf.")
set(QIM_PACKAGE_MAINTAINER "QIM Writer maintainers <maintainers@users.noreply.c-seed-ca580545.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QIM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A native package (its upstream is this repository): version without a
# Debian revision, change log as changelog.gz.
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a Qt platform plugin (only recommended by Qt's own
# packages) and a font with Chinese glyphs: the one it is laid out for
# (src/ui/WindowFonts.h) or another that it falls back to. Qt's own dialogs
# and buttons speak Chinese with Qt's catalogues.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack 3.25 marks no file as a configuration file by itself: the settings
# file is listed here, so an upgrade keeps a changed one.
file(WRITE ${QIM_PACKAGING_OUT}/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/qimwriter/qimwriter.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${QIM_PACKAGING}/debian/postinst ${QIM_PACKAGING}/debian/postrm ${QIM_PACKAGING_OUT}/conffiles)
set(CPACK_STRIP_FILES ON)
include(CPack)
