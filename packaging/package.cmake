# The Debian package (cpack -G DEB in a configured build): what the install
# rules install, under /usr, with its dependencies found by dpkg-shlibdeps,
# the manual pages compressed and a changelog, as Debian's policy wants.
set(D10_PACKAGE_MAINTAINER "d10librarian developers <d10librarian@example.org>"
    CACHE STRING "The Maintainer field of the Debian package (Name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME d10librarian)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${D10_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${D10_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "librarian and editor for the Roland D-10 synthesizer
Terminal programs that download, keep, edit and upload the sounds of the
Roland D-10: d10orev (tones), d10rhythm (rhythm setup, patterns and track)
and v10azavo (patches and timbres), with d10tool to list, convert, back up,
restore, verify and compare library, SysEx and MIDI files from the shell and
to keep a searchable collection of every sound found in files and archives,
and d10sim, a simulated D-10 on a pseudo-terminal or JACK MIDI ports.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SQLite's version (3.34, for FTS5's trigram tokenizer) is given to
# dpkg-shlibdeps by debian_files.cmake, so that Depends names it once.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The changelog of a native package, dated by SOURCE_DATE_EPOCH when set.
string(TIMESTAMP D10_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(CPACK_D10_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_D10_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake)

include(CPack)
