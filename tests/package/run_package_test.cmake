# Builds the Debian packages of the build under test with CPack, unpacks them into a scratch root
# and runs the installed programs from there: a package that misses a program, a library it
# needs in its Depends, or a file it should carry fails here. lintian, where installed, must
# find no error in either package.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(root ${WORK_DIR}/root)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

run(cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(package ${WORK_DIR}/cpack/dbferry_${VERSION}_${arch}.deb)
set(dev_package ${WORK_DIR}/cpack/dbferry-dev_${VERSION}_${arch}.deb)
foreach(deb ${package} ${dev_package})
    if(NOT EXISTS ${deb})
        file(GLOB made ${WORK_DIR}/cpack/*.deb)
        message(FATAL_ERROR "cpack made no ${deb} (made: ${made})")
    endif()
    run(dpkg-deb -x ${deb} ${root})
endforeach()

# Depends, as dpkg-shlibdeps found them from the programs' libraries.
run(dpkg-deb -f ${package} Depends)
foreach(needed libc6 libstdc\\+\\+6 libmariadb3 libedit2 adduser)
    if(NOT out MATCHES "(^|, )${needed}( |,|$)")
        message(FATAL_ERROR "Depends of the package lack ${needed}: ${out}")
    endif()
endforeach()
run(dpkg-deb -I ${package} postinst)

foreach(path usr/bin/dbferry97 usr/bin/dbferry94 usr/bin/dbferry82 usr/bin/dbferry8
             usr/bin/dbferry usr/bin/dbferry-conform usr/share/man/man8/dbferry97.8.gz
             usr/share/man/man1/dbferry.1.gz usr/share/doc/dbferry/copyright usr/share/doc/dbferry/changelog.gz
             usr/include/dbferry/client.hpp usr/share/doc/dbferry-dev/copyright)
    if(NOT EXISTS ${root}/${path})
        message(FATAL_ERROR "the packages hold no /${path}")
    endif()
endforeach()
if(EXISTS ${PROJECT_DIR}/deploy/dbferry.service
   AND NOT EXISTS ${root}/lib/systemd/system/dbferry.service)
    message(FATAL_ERROR "the package holds no /lib/systemd/system/dbferry.service")
endif()

# The service's settings: accepted by the installed gateway, with the backlog, TCP_NODELAY and
# the per-client limit that a deployment wants.
if(EXISTS ${PROJECT_DIR}/deploy/dbferry.package.toml)
    run(${root}/usr/bin/dbferry97 --check-config ${root}/etc/dbferry/dbferry.toml)
    if(NOT out MATCHES "listen_backlog = 4096" OR NOT out MATCHES "tcp_nodelay = true"
       OR NOT out MATCHES "max_connections_per_address = 128")
        message(FATAL_ERROR "the package's /etc/dbferry/dbferry.toml gave:\n${out}")
    endif()
    run(dpkg-deb -I ${package} conffiles)
    if(NOT out MATCHES "/etc/dbferry/dbferry.toml")
        message(FATAL_ERROR "/etc/dbferry/dbferry.toml is no conffile: ${out}")
    endif()
endif()

run(${root}/usr/bin/dbferry97 --version)
if(NOT out MATCHES "${VERSION}")
    message(FATAL_ERROR "the installed dbferry97 --version printed: ${out}")
endif()
run(${root}/usr/bin/dbferry --help)
if(NOT out MATCHES "--gateway")
    message(FATAL_ERROR "the installed dbferry --help printed: ${out}")
endif()

find_program(LINTIAN lintian)
if(LINTIAN)
    execute_process(COMMAND ${LINTIAN} --no-cfg --allow-root ${package} ${dev_package}
                    OUTPUT_VARIABLE report ERROR_VARIABLE report)
    message(STATUS "lintian:\n${report}")
    if(report MATCHES "(^|\n)E: ")
        message(FATAL_ERROR "lintian reports errors")
    endif()
endif()
