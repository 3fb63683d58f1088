# Helpers that give every library, program, test and benchmark of the project the same shape:
# warnings as errors, the public include folder, installation into the exported package, and
# a pkg-config file where the library has one.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(DBFERRY_PKGCONFIG_FILES "" CACHE INTERNAL "")

function(dbferry_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# dbferry_library(NAME str_ex SOURCES a.cc b.cc HEADERS dbferry/str_ex.h
#                 [EXPORT_NAME client] [OUTPUT_NAME dbferry_client]
#                 [PUBLIC_LIBS dbferry::str_ex ...] [PRIVATE_LIBS ...]
#                 [PKGCONFIG "description"] [PKGCONFIG_REQUIRES "dbferry-str_ex"]
#                 [PKGCONFIG_LIBS member_list ...])
#
# Builds the static library NAME (imported as dbferry::EXPORT_NAME, EXPORT_NAME defaulting to
# NAME) and, when BUILD_SHARED_LIBS is on, also NAME_shared (dbferry::EXPORT_NAME_shared) with
# the same file name. HEADERS are paths below include/ that are installed with the library.
# PKGCONFIG_LIBS names further installed libraries that the pkg-config file links after NAME
# (libraries this one needs that have no pkg-config file of their own).
function(dbferry_library)
    cmake_parse_arguments(ARG "" "NAME;EXPORT_NAME;OUTPUT_NAME;PKGCONFIG;PKGCONFIG_REQUIRES"
                          "SOURCES;HEADERS;PUBLIC_LIBS;PRIVATE_LIBS;PKGCONFIG_LIBS" ${ARGN})
    if(NOT ARG_EXPORT_NAME)
        set(ARG_EXPORT_NAME ${ARG_NAME})
    endif()
    if(NOT ARG_OUTPUT_NAME)
        set(ARG_OUTPUT_NAME ${ARG_NAME})
    endif()
    set(variants ${ARG_NAME})
    if(BUILD_SHARED_LIBS)
        list(APPEND variants ${ARG_NAME}_shared)
    endif()
    foreach(target IN LISTS variants)
        if(target STREQUAL ARG_NAME)
            add_library(${target} STATIC ${ARG_SOURCES})
            set(export_name ${ARG_EXPORT_NAME})
            set(public_libs ${ARG_PUBLIC_LIBS})
        else()
            add_library(${target} SHARED ${ARG_SOURCES})
            set(export_name ${ARG_EXPORT_NAME}_shared)
            list(TRANSFORM ARG_PUBLIC_LIBS APPEND _shared OUTPUT_VARIABLE public_libs)
        endif()
        add_library(dbferry::${export_name} ALIAS ${target})
        set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME}
                                                   EXPORT_NAME ${export_name})
        target_include_directories(${target}
            PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                   $<INSTALL_INTERFACE:${DBFERRY_INSTALL_INCLUDEDIR}>
            PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${public_libs} PRIVATE ${ARG_PRIVATE_LIBS})
        if(target STREQUAL ARG_NAME)
            # The libraries are C++ inside: a program linked by the C compiler needs the C++
            # runtime that the C++ compiler driver would have brought.
            target_link_libraries(${target} INTERFACE $<$<LINK_LANGUAGE:C>:stdc++>)
        endif()
        dbferry_warnings(${target})
        install(TARGETS ${target} EXPORT dbferryTargets
                ARCHIVE DESTINATION ${DBFERRY_INSTALL_LIBDIR}
                LIBRARY DESTINATION ${DBFERRY_INSTALL_LIBDIR}
                RUNTIME DESTINATION ${DBFERRY_INSTALL_BINDIR})
    endforeach()
    foreach(header IN LISTS ARG_HEADERS)
        get_filename_component(subdir ${header} DIRECTORY)
        install(FILES ${PROJECT_SOURCE_DIR}/include/${header}
                DESTINATION ${DBFERRY_INSTALL_INCLUDEDIR}/${subdir})
    endforeach()
    if(ARG_PKGCONFIG)
        set(PC_NAME dbferry-${ARG_NAME})
        set(PC_DESCRIPTION ${ARG_PKGCONFIG})
        set(PC_LIBNAME ${ARG_OUTPUT_NAME})
        set(PC_REQUIRES ${ARG_PKGCONFIG_REQUIRES})
        set(PC_EXTRA_LIBS "")
        foreach(lib IN LISTS ARG_PKGCONFIG_LIBS)
            string(APPEND PC_EXTRA_LIBS " -l${lib}")
        endforeach()
        configure_file(${PROJECT_SOURCE_DIR}/cmake/dbferry.pc.in
                       ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc
                DESTINATION ${DBFERRY_INSTALL_PKGCONFIGDIR})
    endif()
endfunction()

# dbferry_program(NAME dbferry97 SOURCES ... [LIBS ...] [DEFINITIONS ...]): an installed program.
function(dbferry_program)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
    target_compile_definitions(${ARG_NAME} PRIVATE ${ARG_DEFINITIONS})
    dbferry_warnings(${ARG_NAME})
    install(TARGETS ${ARG_NAME} RUNTIME DESTINATION ${DBFERRY_INSTALL_BINDIR})
endfunction()

# dbferry_test(NAME str_ex_test SOURCES ... [LIBS ...] [WHOLE] [LABELS ...] [TIMEOUT s])
#
# A GoogleTest program. Each test case becomes its own CTest test, unless WHOLE is given: then
# the program runs as one CTest test (for suites that share an expensive fixture such as a
# private database server).
function(dbferry_test)
    cmake_parse_arguments(ARG "WHOLE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    dbferry_warnings(${ARG_NAME})
    if(ARG_WHOLE)
        add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
        set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
    else()
        gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
                             PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
    endif()
endfunction()

# dbferry_bench(NAME str_ex_bench SOURCES ... [LIBS ...]): a Google Benchmark program (not a test).
function(dbferry_bench)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    dbferry_warnings(${ARG_NAME})
endfunction()

# Installs the CMake package (targets, config and version files) and nothing else; libraries,
# headers and pkg-config files are installed by dbferry_library.
function(dbferry_install_package)
    install(EXPORT dbferryTargets NAMESPACE dbferry:: DESTINATION ${DBFERRY_INSTALL_CMAKEDIR})
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dbferryConfig.cmake.in
        ${PROJECT_BINARY_DIR}/dbferryConfig.cmake INSTALL_DESTINATION ${DBFERRY_INSTALL_CMAKEDIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/dbferryConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/dbferryConfig.cmake
                  ${PROJECT_BINARY_DIR}/dbferryConfigVersion.cmake
            DESTINATION ${DBFERRY_INSTALL_CMAKEDIR})
endfunction()
