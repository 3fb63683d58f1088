# The installed package as outside projects use it, from a static and from a shared build: C
# and C++ consumers that set no language standard of their own, built with find_package(dbferry)
# and with pkg-config alone, must build, link the libraries of their kind and run.
#
# The static install is the build under test. The shared one is a libraries-only build of the
# same sources with BUILD_SHARED_LIBS=ON, configured with pkg-config switched off: the libraries
# need neither the MariaDB client library nor libedit, which only the gateway and the
# command-line client find through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
set(libraries str_ex member_list arbor spool client)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
    endif()
endfunction()

function(expect_files prefix)
    foreach(path ${ARGN})
        if(NOT EXISTS ${prefix}/${path})
            message(FATAL_ERROR "install is missing ${path}")
        endif()
    endforeach()
endfunction()

# Fails unless the dynamic section of file has an entry of kind (NEEDED, SONAME) naming name.
function(expect_dynamic file kind name)
    execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "\\(${kind}\\)[^\n]*\\[${name}\\]")
        message(FATAL_ERROR "${file} has no ${kind} ${name}:\n${dynamic}")
    endif()
endfunction()

# Builds and runs the consumers against the install in prefix; kind is static or shared.
function(consume prefix kind)
    set(bin ${WORK_DIR}/consumers-${kind})
    foreach(lang c cxx)
        run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/${lang} -B ${bin}/cmake-${lang} -G ${GENERATOR}
            -DCMAKE_PREFIX_PATH=${prefix} -DDBFERRY_KIND=${kind}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
        run(${CMAKE_COMMAND} --build ${bin}/cmake-${lang})
        list(APPEND programs ${bin}/cmake-${lang}/consumer_${lang})
    endforeach()

    # As a Makefile-based consumer would build them, with pkg-config alone.
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    foreach(lang c cxx)
        if(lang STREQUAL c)
            set(compiler ${C_COMPILER} -std=c99 ${SOURCE_DIR}/c/consumer.c)
            set(packages dbferry-str_ex dbferry-member_list dbferry-arbor dbferry-spool)
        else()
            set(compiler ${CXX_COMPILER} ${SOURCE_DIR}/cxx/consumer.cc)
            set(packages dbferry-str_ex dbferry-arbor dbferry-spool dbferry-client)
        endif()
        execute_process(COMMAND pkg-config --cflags --libs ${packages} RESULT_VARIABLE rc
                        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "pkg-config does not resolve ${packages}")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        run(${compiler} ${extra} -o ${bin}/pkgconfig_${lang} ${flags})
        list(APPEND programs ${bin}/pkgconfig_${lang})
    endforeach()

    set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
    foreach(program ${programs})
        if(kind STREQUAL shared)
            expect_dynamic(${program} NEEDED libdbferry_arbor.so.1)
        endif()
        run(${program})
    endforeach()
    unset(ENV{LD_LIBRARY_PATH})
endfunction()

# The build under test, static.
set(static ${WORK_DIR}/static)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${static})
# The gateway programs are daemons, in sbin; the client in bin.
foreach(program ${PROGRAMS})
    if(program MATCHES "^dbferry[0-9]+$")
        expect_files(${static} sbin/${program})
    else()
        expect_files(${static} bin/${program})
    endif()
endforeach()
foreach(library ${libraries})
    expect_files(${static} ${LIBDIR}/libdbferry_${library}.a ${LIBDIR}/pkgconfig/dbferry-${library}.pc)
endforeach()
expect_files(${static} include/dbferry/str_ex.h include/dbferry/member_list.h
             include/dbferry/arbor.h include/dbferry/spool.h include/dbferry/client.hpp
             ${LIBDIR}/cmake/dbferry/dbferryConfig.cmake)
consume(${static} static)

# The libraries alone, shared.
set(shared ${WORK_DIR}/shared)
run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/shared-build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON -DDBFERRY_SANITIZE=${SANITIZE}
    -DDBFERRY_BUILD_SERVER=OFF -DDBFERRY_BUILD_CLIENT=OFF
    -DDBFERRY_BUILD_TESTS=OFF -DDBFERRY_BUILD_BENCH=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_INSTALL_LIBDIR=${LIBDIR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/shared-build -j ${cores})
run(${CMAKE_COMMAND} --install ${WORK_DIR}/shared-build --prefix ${shared})
foreach(library ${libraries})
    set(file ${LIBDIR}/libdbferry_${library}.so)
    expect_files(${shared} ${file} ${file}.1 ${file}.${VERSION})
    expect_dynamic(${shared}/${file}.${VERSION} SONAME libdbferry_${library}.so.1)
endforeach()
if(EXISTS ${shared}/bin)
    message(FATAL_ERROR "a libraries-only build installed programs")
endif()
consume(${shared} shared)
