# Builds the Debian packages of the build under test with CPack (dbferry, dbferry-dev, and
# python3-dbferry where the build has the Python driver), unpacks them into a scratch root and
# runs the installed programs from there: a package that misses a program, a library it needs
# in its Depends, or a file it should carry fails here, as do settings that are not safe for a
# fresh install. Then dpkg installs, removes and purges the package in a fresh root with its
# maintainer scripts, and nothing of it may be left. lintian, where installed, must find no
# error in any of them and no warning in dbferry.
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

foreach(path usr/sbin/dbferry97 usr/sbin/dbferry94 usr/sbin/dbferry82 usr/sbin/dbferry8
             usr/bin/dbferry usr/bin/dbferry-conform usr/share/man/man8/dbferry97.8.gz
             usr/share/man/man1/dbferry.1.gz usr/share/doc/dbferry/copyright usr/share/doc/dbferry/changelog.gz
             usr/include/dbferry/client.hpp usr/share/doc/dbferry-dev/copyright
             lib/systemd/system/dbferry.service lib/systemd/system/dbferry@.service
             usr/lib/sysusers.d/dbferry.conf usr/share/dbferry/monitoring/dbferry-alerts.yml
             usr/share/dbferry/monitoring/dbferry-dashboard.json)
    if(NOT EXISTS ${root}/${path})
        message(FATAL_ERROR "the packages hold no /${path}")
    endif()
endforeach()
# Daemons in /usr/sbin, not in /usr/bin too; each unit starts the one in /usr/sbin.
foreach(program dbferry97 dbferry94 dbferry82 dbferry8)
    if(EXISTS ${root}/usr/bin/${program})
        message(FATAL_ERROR "the package holds /usr/bin/${program}: daemons go to /usr/sbin")
    endif()
endforeach()
file(READ ${root}/lib/systemd/system/dbferry.service unit)
file(READ ${root}/lib/systemd/system/dbferry@.service template)
if(NOT unit MATCHES "\nExecStart=/usr/sbin/dbferry97 --config /etc/dbferry/dbferry.toml /var/log/dbferry/events.log\n"
   OR NOT template MATCHES "\nExecStart=/usr/sbin/dbferry97 --config /etc/dbferry/%i.toml /var/log/dbferry/%i.log\n")
    message(FATAL_ERROR "the units start no /usr/sbin/dbferry97 with their settings:\n${unit}\n${template}")
endif()

# The service's settings: accepted by the installed gateway, safe on a fresh install (loopback
# only, the local database only, no trace, refused logins recorded, a cap per address, failed-
# login blocking), with the backlog and TCP_NODELAY that a deployment wants, every key line
# under a comment that says why.
run(${root}/usr/sbin/dbferry97 --check-config ${root}/etc/dbferry/dbferry.toml)
foreach(line [=[listen = ["127.0.0.1:3310"]]=] [=[allow_hosts = ["localhost"]]=] "trace = false"
             "log_refused_logins = true" "max_connections_per_address = 256"
             "max_login_failures = 10" "login_failure_window = 60" "login_block_seconds = 300"
             "listen_backlog = 4096" "tcp_nodelay = true" "tls_listen = []")
    string(FIND "\n${out}" "\n${line}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package's /etc/dbferry/dbferry.toml lacks '${line}':\n${out}")
    endif()
endforeach()
file(STRINGS ${root}/etc/dbferry/dbferry.toml lines)
# A comment covers the key lines right below it.
set(covered FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^#")
        set(covered TRUE)
    elseif(line MATCHES "^[a-z_]+ = " AND NOT covered)
        message(FATAL_ERROR "/etc/dbferry/dbferry.toml: no comment above '${line}'")
    elseif(NOT line MATCHES "^[a-z_]+ = ")
        set(covered FALSE)
    endif()
endforeach()
run(dpkg-deb -I ${package} conffiles)
if(NOT out MATCHES "/etc/dbferry/dbferry.toml")
    message(FATAL_ERROR "/etc/dbferry/dbferry.toml is no conffile: ${out}")
endif()

run(${root}/usr/sbin/dbferry97 --version)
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
    # An accelerator built with the sanitizers needs their runtimes loaded first.
    set(python_env PYTHONPATH=${root}/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1)
    if(SANITIZER_PRELOAD)
        list(APPEND python_env LD_PRELOAD=${SANITIZER_PRELOAD} ASAN_OPTIONS=detect_leaks=0)
    endif()
    run(${CMAKE_COMMAND} -E env ${python_env} ${PYTHON} -c
        "import dbferry, dbferry.wire, dbferry._speedups as s, importlib.metadata as m
print(dbferry.__file__, dbferry.wire.decode_rows is s.decode_rows, dbferry.apilevel,
      [e.value for e in m.entry_points(group='sqlalchemy.dialects') if e.name == 'dbferry'])")
    if(NOT out MATCHES "^${root}/usr/lib/python3/dist-packages/dbferry/__init__.py True 2.0 \\['dbferry.sqlalchemy:DbferryDialect'\\]")
        message(FATAL_ERROR "the installed python3-dbferry imported as: ${out}")
    endif()
endif()

# The package's life in a fresh root, as dpkg lives it: installed, removed, purged, with its
# maintainer scripts run from outside the root (DPKG_ROOT set, so nothing is started on this
# machine, and systemd, if it runs here, is never asked). Not as root, fakeroot stands in.
set(fresh ${WORK_DIR}/fresh)
file(MAKE_DIRECTORY ${fresh}/var/lib/dpkg/info ${fresh}/var/lib/dpkg/updates)
file(TOUCH ${fresh}/var/lib/dpkg/status ${fresh}/var/lib/dpkg/available)
set(dpkg dpkg --root=${fresh} --force-script-chrootless --force-depends --log=/dev/null)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
    set(dpkg fakeroot ${dpkg} --force-not-root)
endif()
# The files of the fresh root, dpkg's own database left out.
function(fresh_files var)
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${fresh} ${fresh}/*)
    list(FILTER found EXCLUDE REGEX "^var/lib/dpkg/")
    set(${var} "${found}" PARENT_SCOPE)
endfunction()

run(${dpkg} -i ${package})
foreach(path usr/sbin/dbferry97 etc/dbferry/dbferry.toml
             etc/systemd/system/multi-user.target.wants/dbferry.service)
    if(NOT EXISTS ${fresh}/${path} AND NOT IS_SYMLINK ${fresh}/${path})
        fresh_files(files)
        message(FATAL_ERROR "after the install the fresh root holds no /${path} (it holds: ${files})")
    endif()
endforeach()
file(STRINGS ${fresh}/etc/passwd user REGEX "^dbferry:")
if(NOT user MATCHES "^dbferry:x:[0-9]+:[0-9]+:.*:/nonexistent:/usr/sbin/nologin$")
    message(FATAL_ERROR "the install made no system user dbferry: '${user}'")
endif()
# What the service would have left: its event log.
file(WRITE ${fresh}/var/log/dbferry/events.log "03/01/2027  10.00.00  a record\n")
run(${dpkg} -r dbferry)
if(EXISTS ${fresh}/usr/sbin/dbferry97 OR NOT EXISTS ${fresh}/etc/dbferry/dbferry.toml)
    message(FATAL_ERROR "a removal takes the programs and keeps the settings")
endif()
run(${dpkg} -P dbferry)
# The user database stays: Debian policy keeps a system user after a purge.
fresh_files(files)
list(FILTER files EXCLUDE REGEX "^etc/((passwd|group|shadow|gshadow)-?|\\.pwd\\.lock)$")
if(files)
    message(FATAL_ERROR "after the purge the fresh root still holds: ${files}")
endif()
foreach(gone var/log/dbferry etc/dbferry)
    if(EXISTS ${fresh}/${gone})
        message(FATAL_ERROR "after the purge the fresh root still holds /${gone}")
    endif()
endforeach()

find_program(LINTIAN lintian)
if(LINTIAN)
    execute_process(COMMAND ${LINTIAN} --no-cfg --allow-root ${packages}
                    OUTPUT_VARIABLE report ERROR_VARIABLE report)
    message(STATUS "lintian:\n${report}")
    # dbferry-dev of a build not configured below /usr has its pkg-config files outside the
    # multiarch folder, which lintian warns about; the programs' package has no excuse.
    if(report MATCHES "(^|\n)(E: |W: dbferry: )")
        message(FATAL_ERROR "lintian reports errors, or warnings about the dbferry package")
    endif()
endif()
