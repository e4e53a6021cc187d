# The Debian package: the executable and its window module side by side in
# /usr/lib/corvel (the module is only ever opened from the executable's own
# folder), /usr/bin/corvel pointing there, the desktop entry with its icon,
# and a systemd user unit for headless mode. Built by scripts/package.sh.
file(STRINGS "${CMAKE_SOURCE_DIR}/src/corvel/version.h" _version_line
     REGEX "kVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" CORVEL_VERSION "${_version_line}")

install(TARGETS corvel RUNTIME DESTINATION lib/corvel)
install(TARGETS corvel_window LIBRARY DESTINATION lib/corvel)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/package-links")
file(CREATE_LINK ../lib/corvel/corvel "${CMAKE_BINARY_DIR}/package-links/corvel" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/package-links/corvel" DESTINATION bin)
install(FILES packaging/corvel.desktop DESTINATION share/applications)
install(FILES packaging/corvel.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES packaging/corvel.service DESTINATION lib/systemd/user)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvel)
set(CPACK_PACKAGE_VERSION "${CORVEL_VERSION}")
set(CPACK_PACKAGE_VENDOR "Corvel")
set(CPACK_PACKAGE_CONTACT "Corvel developers <developers@corvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cloud-drive download manager with many connections per file")
set(CPACK_PACKAGE_DESCRIPTION
    "Gets files out of consumer cloud drives and downloads them with many parallel\nconnections per file, BitTorrent and script extensions; a desktop window or a\nheadless server for a browser.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The script interpreter is loaded at run time, so no linked binary names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjavascriptcoregtk-4.1-0")
# Extensions are installed with the git command.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git")
include(CPack)
