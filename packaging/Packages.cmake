# CPack settings for the two Debian packages; scripts/package runs cpack with them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora packaging <packaging@velmora.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.example/")
# Dependencies are the libraries the programs load, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# libStrings.so is private to each program folder: dpkg-shlibdeps finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/bin)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velmora-server)
# adduser makes the service's account in postinst; the console's charts are Debian's Chart.js.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, libjs-chart.js")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Velmora remote access: application server and operator tool
velmora-appserver answers the Velmora client's sign-in and catalogue requests
in front of an SQLite or PostgreSQL database; it runs as the systemd service
velmora-appserver under its own account. velmora-admin sets an installation
up and keeps it: schema, accounts, applications, audit log, connection
profiles, lookup files and backups. velmora-console is the operators' web
console over the same database.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-server/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-server/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-server/postrm)
if(EXISTS ${CMAKE_SOURCE_DIR}/appserver/appserver.conf)
  list(APPEND CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
       ${CMAKE_CURRENT_SOURCE_DIR}/debian-server/conffiles)
endif()

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME velmora-client)
# The windows need a Qt platform plugin, which Qt loads at run time, out of dpkg-shlibdeps' sight.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-wqy-zenhei")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian-client/postrm)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Velmora remote access: desktop client
The client signs a user in to a Velmora installation, offers the
applications granted to the user and runs the chosen one in a remote
desktop session. The installation's connection profile VOdavaz.dat goes
into /usr/lib/velmora-client/ beside the program.")

include(CPack)
