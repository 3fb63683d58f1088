# The Debian packages that `cpack -G DEB` builds from this project: dbferry, the gateway programs
# and the command-line client with their manual pages, systemd unit, log rotation and example
# settings (the install component "programs"), and dbferry-dev, the headers, static libraries,
# CMake package and pkg-config files ("development"). Depends of the programs come from
# dpkg-shlibdeps; the maintainer scripts create the system user the service runs as, enable,
# start and stop the service as dh_installsystemd would, and on purge remove its logs.
include_guard(GLOBAL)
if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(DBFERRY_PACKAGE_CONTACT "dbferry developers <dbferry@example.org>" CACHE STRING
    "Maintainer of the Debian packages, as Name <address>")

# The documentation every Debian package carries: the copyright file and the changelog,
# compressed without a time stamp so that the package stays reproducible.
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debian_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${debian_dir}/changelog.gz
    COMMAND gzip -9nc ${debian_dir}/changelog > ${debian_dir}/changelog.gz
    DEPENDS ${debian_dir}/changelog VERBATIM)
add_custom_target(dbferry_debian_changelog ALL DEPENDS ${debian_dir}/changelog.gz)
set(debian_docs ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debian_dir}/changelog.gz)
install(FILES ${debian_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dbferry
        COMPONENT programs EXCLUDE_FROM_ALL)
install(FILES ${debian_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dbferry-dev
        COMPONENT development EXCLUDE_FROM_ALL)

# Files below /etc are the administrator's: dpkg keeps their changes on upgrade.
set(conffiles "")
if(DBFERRY_BUILD_SERVER AND EXISTS ${PROJECT_SOURCE_DIR}/deploy/dbferry.logrotate)
    string(APPEND conffiles "/etc/logrotate.d/dbferry\n")
endif()
if(DBFERRY_BUILD_SERVER AND EXISTS ${PROJECT_SOURCE_DIR}/deploy/dbferry.package.toml)
    string(APPEND conffiles "/etc/dbferry/dbferry.toml\n")
endif()
set(programs_control ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
if(conffiles)
    file(WRITE ${debian_dir}/conffiles ${conffiles})
    list(APPEND programs_control ${debian_dir}/conffiles)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dbferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DBFERRY_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/compress_manual_pages.cmake)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME dbferry)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA ${programs_control})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "line-protocol gateway to MySQL-compatible databases
The gateway programs dbferry97, dbferry94, dbferry82 and dbferry8 let remote
client programs use a MySQL-compatible database through a plain CR LF line
protocol over TCP, forking one process per connection. The package also holds
the dbferry command-line client of that protocol and dbferry-conform, which
checks a gateway or a client against the protocol.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME dbferry-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static client library uses OpenSSL for TLS; a program linking it needs OpenSSL's.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS libssl-dev)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "dbferry libraries - development files
The C-compatible libraries str_ex (strings in caller-owned buffers),
member_list (lists behind 32-bit handles), arbor (trees of texts) and spool
(byte queues, stacks and a delimiter scanner), and the C++ client library of
the dbferry gateway's line protocol: headers, static libraries, the CMake
package and pkg-config files.")

# python3-dbferry: the Python driver with its C accelerator, for the Python it was built for.
if(TARGET dbferry_python_speedups)
    install(FILES ${debian_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-dbferry
            COMPONENT python EXCLUDE_FROM_ALL)
    list(APPEND CPACK_COMPONENTS_ALL python)
    string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1" python_major ${DBFERRY_PYTHON_VERSION})
    string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" python_minor ${DBFERRY_PYTHON_VERSION})
    math(EXPR python_next_minor "${python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-dbferry)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${DBFERRY_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next_minor})")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-sqlalchemy, python3-pandas")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
        "Python driver of the dbferry gateway's line protocol
A DB-API 2.0 (PEP 249) driver, importable as dbferry, for programs that use a
MySQL-compatible database through a dbferry gateway: typed values with the
gateway's batched results, TLS, the reply details, and a C accelerator for
decoding results. It also registers the SQLAlchemy dialect dbferry://.")
endif()

include(CPack)
