# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where. Paths come from GNUInstallDirs (included
# by the top-level CMakeLists.txt); with the prefix /usr (the Debian packages,
# debian/rules) the settings land in /etc. debian/*.install split these files
# between the packages qimwriter-cli and qimwriter.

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

# Manual pages, compressed as Debian wants them (gzip -9, no name or time
# stamp in the header, so the bytes are reproducible).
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
# The pages name the program's version (from debian/changelog).
foreach(page qimwriter.1 qimwriter-cli.1)
  configure_file(${QIM_PACKAGING}/man/${page}.in ${QIM_PACKAGING_OUT}/${page} @ONLY)
  qim_gzip(${QIM_PACKAGING_OUT}/${page} ${QIM_PACKAGING_OUT}/${page}.gz)
endforeach()
add_custom_target(qim_packaging_files ALL DEPENDS ${QIM_COMPRESSED})
install(FILES ${QIM_PACKAGING_OUT}/qimwriter.1.gz ${QIM_PACKAGING_OUT}/qimwriter-cli.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
