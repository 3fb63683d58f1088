# Installs the build into a fresh prefix, then configures, builds and runs the consumer project
# against it with find_package(dbferry), and checks the pkg-config files resolve too.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(installed
    bin/dbferry97 bin/dbferry94 bin/dbferry82 bin/dbferry8 bin/dbferry
    include/dbferry/str_ex.h include/dbferry/member_list.h include/dbferry/arbor.h
    include/dbferry/spool.h include/dbferry/client.hpp
    lib/libstr_ex.a lib/libmember_list.a lib/libarbor.a lib/libspool.a lib/libdbferry_client.a
    lib/cmake/dbferry/dbferryConfig.cmake
    lib/pkgconfig/dbferry-str_ex.pc lib/pkgconfig/dbferry-arbor.pc lib/pkgconfig/dbferry-spool.pc)
foreach(path ${installed})
    if(NOT EXISTS ${prefix}/${path})
        message(FATAL_ERROR "install is missing ${path}")
    endif()
endforeach()

foreach(lang c cxx)
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/${lang} -B ${WORK_DIR}/build-${lang}
        -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/build-${lang})
    run(${WORK_DIR}/build-${lang}/consumer_${lang})
endforeach()

# A C program built with pkg-config alone, as a Makefile-based consumer would do it.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(pc_packages dbferry-str_ex dbferry-arbor dbferry-spool)
execute_process(COMMAND pkg-config --cflags --libs ${pc_packages}
                OUTPUT_VARIABLE pc_flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not resolve ${pc_packages}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(${C_COMPILER} -std=c99 ${extra} ${SOURCE_DIR}/c/consumer.c -o ${WORK_DIR}/consumer_pc ${pc_flags})
run(${WORK_DIR}/consumer_pc)
