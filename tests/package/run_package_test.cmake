# Builds the Debian packages of the build under test with CPack (dbferry, dbferry-dev, and
# python3-dbferry where the build has the Python driver), unpacks them into a scratch root and
# runs the installed programs from there: a package that misses a program, a library it needs
# in its Depends, or a file it should carry fails here. lintian, where installed, must find no
# error in any of them.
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
set(python_package ${WORK_DIR}/cpack/python3-dbferry_${VERSION}_${arch}.deb)
set(packages ${package} ${dev_package})
if(WITH_PYTHON)
    list(APPEND packages ${python_package})
endif()
foreach(deb ${packages})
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

# The Python driver: importable from the package's folder, with its accelerator, by the Python
# its Depends name.
if(WITH_PYTHON)
    # Debian's own Python, the one the package's Depends name.
    find_program(PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    run(dpkg-deb -f ${python_package} Depends)
    if(NOT out MATCHES "python3 \\(>= [0-9.]+~\\)" OR NOT out MATCHES "python3 \\(<< ")
        message(FATAL_ERROR "Depends of python3-dbferry lack the Python version: ${out}")
    endif()
    file(GLOB accelerator ${root}/usr/lib/python3/dist-packages/dbferry/_speedups.*.so)
    if(NOT accelerator OR NOT EXISTS ${root}/usr/share/doc/python3-dbferry/copyright)
        message(FATAL_ERROR "python3-dbferry holds no accelerator or no copyright file")
    endif()
    run(${CMAKE_COMMAND} -E env PYTHONPATH=${root}/usr/lib/python3/dist-packages
        PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c
        "import dbferry, dbferry.wire, dbferry._speedups as s, importlib.metadata as m
print(dbferry.__file__, dbferry.wire.decode_rows is s.decode_rows, dbferry.apilevel,
      [e.value for e in m.entry_points(group='sqlalchemy.dialects') if e.name == 'dbferry'])")
    if(NOT out MATCHES "^${root}/usr/lib/python3/dist-packages/dbferry/__init__.py True 2.0 \\['dbferry.sqlalchemy:DbferryDialect'\\]")
        message(FATAL_ERROR "the installed python3-dbferry imported as: ${out}")
    endif()
endif()

find_program(LINTIAN lintian)
if(LINTIAN)
    execute_process(COMMAND ${LINTIAN} --no-cfg --allow-root ${packages}
                    OUTPUT_VARIABLE report ERROR_VARIABLE report)
    message(STATUS "lintian:\n${report}")
    if(report MATCHES "(^|\n)E: ")
        message(FATAL_ERROR "lintian reports errors")
    endif()
endif()
