# Helpers that give every library, program, test and benchmark of the project the same shape:
# the warnings (errors with DBFERRY_WERROR), the public include folder, installation into the
# exported package and its install component, and a pkg-config file for each library.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(DBFERRY_PKGCONFIG_FILES "" CACHE INTERNAL "")

function(dbferry_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(DBFERRY_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# dbferry_library(NAME str_ex SOURCES a.cc b.cc HEADERS dbferry/str_ex.h
#                 [EXPORT_NAME client] [PUBLIC_LIBS dbferry::str_ex ...] [PRIVATE_LIBS ...]
#                 [PUBLIC_FEATURES cxx_std_20] [PKGCONFIG "description"]
#                 [PKGCONFIG_REQUIRES "dbferry-str_ex ..."] [PKGCONFIG_CFLAGS -std=c++20])
#
# Builds the static library NAME (imported as dbferry::EXPORT_NAME, EXPORT_NAME defaulting to
# NAME) and, when BUILD_SHARED_LIBS is on, also NAME_shared (dbferry::EXPORT_NAME_shared) with
# the same file name, libdbferry_EXPORT_NAME, and a SONAME of the major version. HEADERS are
# paths below include/ that are installed with the library. PUBLIC_FEATURES are the compile
# features a consumer of the headers needs. The pkg-config file is dbferry-EXPORT_NAME.pc.
function(dbferry_library)
    cmake_parse_arguments(ARG "" "NAME;EXPORT_NAME;PKGCONFIG;PKGCONFIG_REQUIRES"
        "SOURCES;HEADERS;PUBLIC_LIBS;PRIVATE_LIBS;PUBLIC_FEATURES;PKGCONFIG_CFLAGS" ${ARGN})
    if(NOT ARG_EXPORT_NAME)
        set(ARG_EXPORT_NAME ${ARG_NAME})
    endif()
    set(output_name dbferry_${ARG_EXPORT_NAME})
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
            set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                                       SOVERSION ${PROJECT_VERSION_MAJOR})
        endif()
        add_library(dbferry::${export_name} ALIAS ${target})
        set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
                                                   EXPORT_NAME ${export_name})
        target_include_directories(${target}
            PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                   $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
            PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${public_libs} PRIVATE ${ARG_PRIVATE_LIBS})
        if(ARG_PUBLIC_FEATURES)
            target_compile_features(${target} PUBLIC ${ARG_PUBLIC_FEATURES})
        endif()
        if(target STREQUAL ARG_NAME)
            # The libraries are C++ inside: a program linked by the C compiler needs the C++
            # runtime that the C++ compiler driver would have brought.
            target_link_libraries(${target} INTERFACE $<$<LINK_LANGUAGE:C>:stdc++>)
        endif()
        dbferry_warnings(${target})
        install(TARGETS ${target} EXPORT dbferryTargets
                ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
                LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT programs
                        NAMELINK_COMPONENT development
                RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    endforeach()
    foreach(header IN LISTS ARG_HEADERS)
        get_filename_component(subdir ${header} DIRECTORY)
        install(FILES ${PROJECT_SOURCE_DIR}/include/${header}
                DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${subdir} COMPONENT development)
    endforeach()
    if(ARG_PKGCONFIG)
        dbferry_pkgconfig_dirs(PC_PREFIX PC_LIBDIR PC_INCLUDEDIR)
        set(PC_NAME dbferry-${ARG_EXPORT_NAME})
        set(PC_DESCRIPTION ${ARG_PKGCONFIG})
        set(PC_LIBNAME ${output_name})
        set(PC_REQUIRES ${ARG_PKGCONFIG_REQUIRES})
        list(JOIN ARG_PKGCONFIG_CFLAGS " " PC_CFLAGS)
        if(PC_CFLAGS)
            string(PREPEND PC_CFLAGS " ")
        endif()
        configure_file(${PROJECT_SOURCE_DIR}/cmake/dbferry.pc.in
                       ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc
                DESTINATION ${DBFERRY_INSTALL_PKGCONFIGDIR} COMPONENT development)
    endif()
endfunction()

# The prefix, libdir and includedir lines of the pkg-config files: relative to the file's own
# folder, so that an install moved to another prefix stays right, unless a folder was set as an
# absolute path.
function(dbferry_pkgconfig_dirs prefix_var libdir_var includedir_var)
    if(IS_ABSOLUTE ${DBFERRY_INSTALL_PKGCONFIGDIR})
        set(prefix ${CMAKE_INSTALL_PREFIX})
    else()
        file(RELATIVE_PATH up /${DBFERRY_INSTALL_PKGCONFIGDIR} /)
        string(REGEX REPLACE "/$" "" up ${up})
        set(prefix "\${pcfiledir}/${up}")
    endif()
    foreach(kind LIB INCLUDE)
        if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}DIR})
            set(${kind}_dir ${CMAKE_INSTALL_${kind}DIR})
        else()
            set(${kind}_dir "\${prefix}/${CMAKE_INSTALL_${kind}DIR}")
        endif()
    endforeach()
    set(${prefix_var} ${prefix} PARENT_SCOPE)
    set(${libdir_var} ${LIB_dir} PARENT_SCOPE)
    set(${includedir_var} ${INCLUDE_dir} PARENT_SCOPE)
endfunction()

# dbferry_program(NAME dbferry97 [DAEMON] SOURCES ... [LIBS ...] [DEFINITIONS ...]): an installed
# program; a DAEMON (a gateway program) goes into the sbin folder, every other one into bin.
function(dbferry_program)
    cmake_parse_arguments(ARG "DAEMON" "NAME" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
    target_compile_definitions(${ARG_NAME} PRIVATE ${ARG_DEFINITIONS})
    # Every symbol bound at start, then the relocated data made read-only: no lazy binding in
    # each forked connection process, and no writable table of function addresses.
    target_link_options(${ARG_NAME} PRIVATE LINKER:-z,now LINKER:-z,relro)
    dbferry_warnings(${ARG_NAME})
    set(folder ${CMAKE_INSTALL_BINDIR})
    if(ARG_DAEMON)
        set(folder ${CMAKE_INSTALL_SBINDIR})
    endif()
    install(TARGETS ${ARG_NAME} RUNTIME DESTINATION ${folder} COMPONENT programs)
endfunction()

# dbferry_install_system_file(path SYSTEM /etc/logrotate.d PREFIX etc/logrotate.d [RENAME name])
#
# Installs path, once it exists, where the system looks for it: into the SYSTEM folder when the
# install goes below /usr (a package), into PREFIX below any other install prefix, so that a
# try-out install into a folder of its own never writes into the system's folders.
function(dbferry_install_system_file path)
    cmake_parse_arguments(ARG "" "SYSTEM;PREFIX;RENAME" "" ${ARGN})
    if(NOT EXISTS ${path})
        return()
    endif()
    if(NOT ARG_RENAME)
        get_filename_component(ARG_RENAME ${path} NAME)
    endif()
    install(CODE "
        if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
            set(folder \"${ARG_SYSTEM}\")
        else()
            set(folder \"\${CMAKE_INSTALL_PREFIX}/${ARG_PREFIX}\")
        endif()
        file(INSTALL DESTINATION \"\${folder}\" TYPE FILE RENAME \"${ARG_RENAME}\"
             FILES \"${path}\")" COMPONENT programs)
endfunction()

# dbferry_test(NAME str_ex_test SOURCES ... [LIBS ...] [WHOLE [SHARDS n]] [LABELS ...]
#              [TIMEOUT s])
#
# A GoogleTest program. Each test case becomes its own CTest test, unless WHOLE is given: then
# the program runs as one CTest test (for suites that share an expensive fixture such as a
# private database server). SHARDS splits such a suite into n CTest tests that run side by
# side, NAME/1 to NAME/n, each running every n-th case with a fixture of its own.
function(dbferry_test)
    cmake_parse_arguments(ARG "WHOLE" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    dbferry_warnings(${ARG_NAME})
    if(ARG_WHOLE AND ARG_SHARDS GREATER 1)
        math(EXPR last "${ARG_SHARDS} - 1")
        foreach(index RANGE ${last})
            math(EXPR number "${index} + 1")
            set(name ${ARG_NAME}/${number})
            add_test(NAME ${name} COMMAND ${ARG_NAME})
            set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                LABELS "${ARG_LABELS}"
                ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
        endforeach()
    elseif(ARG_WHOLE)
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
    install(EXPORT dbferryTargets NAMESPACE dbferry:: DESTINATION ${DBFERRY_INSTALL_CMAKEDIR}
            COMPONENT development)
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dbferryConfig.cmake.in
        ${PROJECT_BINARY_DIR}/dbferryConfig.cmake INSTALL_DESTINATION ${DBFERRY_INSTALL_CMAKEDIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/dbferryConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/dbferryConfig.cmake
                  ${PROJECT_BINARY_DIR}/dbferryConfigVersion.cmake
            DESTINATION ${DBFERRY_INSTALL_CMAKEDIR} COMPONENT development)
endfunction()
