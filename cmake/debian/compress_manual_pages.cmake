# Run by CPack on the staged files before it makes the packages: Debian packages carry their
# manual pages compressed (gzip -9n, without a time stamp), which a plain install leaves alone.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(file MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$" AND NOT IS_SYMLINK ${file})
        execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "gzip failed on ${file}")
        endif()
    endif()
endforeach()
