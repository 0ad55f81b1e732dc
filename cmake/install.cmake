# Install rules and the packages made from them with CPack: on Linux a
# Debian package (cpack -G DEB), for Windows a zip (cpack -G ZIP).
# Rules name targets, not source folders.
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_CONTACT
    "Kelvane maintainers <maintainers@users.noreply.c-seed-e2c66cb8.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "clear stale Paradox lock files from whole drives")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # One folder to unpack anywhere: the executable and a README of the
  # Windows build's own, plain ASCII with Windows line endings, so that
  # Notepad and a code page 437 console show it as written.
  set(windows_readme ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt)
  file(READ ${windows_readme} readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${PROJECT_BINARY_DIR}/README.txt "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${windows_readme})
  install(TARGETS kelvane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kelvane-${PROJECT_VERSION}-win64)
else()
  install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # kelvane-cmd is started by kelvane only; it is not a command for users.
  install(TARGETS kelvane-cmd RUNTIME DESTINATION ${KELVANE_HELPER_INSTALL_DIR})

  # The manual page and the changelog go compressed, as Debian wants them;
  # -n keeps the name and time out of the header, so builds are the same.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(doc_out ${PROJECT_BINARY_DIR}/doc)
  set(compressed)
  foreach(source doc/kelvane.1 packaging/debian/changelog)
    cmake_path(GET source FILENAME name)
    add_custom_command(OUTPUT ${doc_out}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_out}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${doc_out}/${name}
      COMMAND ${GZIP_PROGRAM} -9nf ${doc_out}/${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
    list(APPEND compressed ${doc_out}/${name}.gz)
  endforeach()
  add_custom_target(kelvane_docs ALL DEPENDS ${compressed})
  install(FILES ${doc_out}/kelvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md packaging/debian/copyright ${doc_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Running unattended, as examples only: nothing is enabled by installing.
  install(FILES packaging/examples/kelvane.cron
                packaging/examples/kelvane.service
                packaging/examples/kelvane.timer
                packaging/examples/kelvane.logrotate
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps works out the libraries the executables need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PACKAGE_DESCRIPTION [=[
Kelvane searches the drives named on its command line, in every
directory, for the lock files that Paradox database programs leave behind
when users crash: PARADOX.LCK, PDOXUSRS.LCK, PARADOX.NET, PDOXUSRS.NET
and $PALMEM$. It leaves directory locks alone, deletes every other lock
file it found, checks what is still there and prints a report.

On Linux a drive letter is an entry of the Wine prefix's dosdevices map,
so the program sees the same drives as Windows programs under Wine.
Symbolic links below a drive are never followed.]=])
endif()

include(CPack)
