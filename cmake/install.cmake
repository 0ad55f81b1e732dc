# Install rules. Rules name targets, not source folders.
if(WIN32)
  # One folder to unpack anywhere: the executable and the README, with
  # Windows line endings so that Notepad shows it as written.
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${PROJECT_BINARY_DIR}/README.txt "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/README.md)
  install(TARGETS kelvane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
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
endif()
