# Install rules and packages: on Linux a .deb laid out as Debian policy
# wants it, for Windows a .zip with the tool, its README and its licence.
# Both are reproducible: the package's timestamps come from SOURCE_DATE_EPOCH,
# which cmake/package_epoch.cmake takes from the last commit where it is unset,
# and cmake/package_normalise.cmake rids them of the builder's traces.
include(GNUInstallDirs)
# Installed directories are 0755 whatever the umask of the user who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME snstamp)
set(CPACK_PACKAGE_VENDOR "The snstamp developers")
set(CPACK_PACKAGE_CONTACT "snstamp developers <snstamp@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial number stamper for Intel HEX firmware images")
set(CPACK_PACKAGE_DESCRIPTION [[
Writes a device serial number into the first record of a firmware image
kept as an Intel HEX file, gives that record its checksum, and writes the
result as snstamp.hex in the current directory; every other line is copied
as it was read.

The new image is written to a temporary file first; a failure before it
is complete leaves any previous snstamp.hex as it was. The temporary is
then renamed into place where the new file would look like the old one to
everyone who can reach it; otherwise the old file is rewritten in place,
keeping its owner, mode, ACL and links, and its old content is written back
if a write fails. A SIGKILL or a power cut during a rewrite in place
leaves a first line that no loader takes, with a copy of the old content
beside it.]])
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_epoch.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_normalise.cmake)
set(CPACK_SNSTAMP_SOURCE_DIR ${PROJECT_SOURCE_DIR})

if(WIN32)
  # No link time in the PE header, so that two builds give one .exe.
  target_link_options(snstamp PRIVATE LINKER:--no-insert-timestamp)
  # The zip holds the tool, its README and its licence side by side.
  install(TARGETS snstamp RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # The man page and the changelog compressed as policy asks: at the highest
  # level, with no name or time in the gzip header.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(compressed)
  foreach(source docs/snstamp.1 packaging/debian/changelog)
    cmake_path(GET source FILENAME name)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${name}
      COMMAND ${GZIP_PROGRAM} -9nf ${name}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND compressed ${output})
  endforeach()
  add_custom_target(snstamp_compressed_docs ALL DEPENDS ${compressed})

  # The licence in Debian's machine-readable copyright format.
  file(READ LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n\n(.*[^\n])\n*$" matched "${licence}")
  if(NOT matched)
    message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line followed by the licence's text")
  endif()
  set(SNSTAMP_COPYRIGHT ${CMAKE_MATCH_1})
  string(REPLACE "\n\n" "\n.\n" SNSTAMP_LICENSE_TEXT "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " SNSTAMP_LICENSE_TEXT "${SNSTAMP_LICENSE_TEXT}")
  configure_file(packaging/debian/copyright.in copyright @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

  install(TARGETS snstamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Stripped (cpack and cmake --install --strip), then, as Debian's dh_strip
  # does, also rid of the .comment and .note sections.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/snstamp\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/snstamp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
endif()
include(CPack)
