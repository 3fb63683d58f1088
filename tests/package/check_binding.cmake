# Checks that each built program in PROGRAMS (file names) binds every symbol at start (BIND_NOW,
# or NOW among its FLAGS_1) and makes its relocated data read-only after that (a GNU_RELRO
# segment), as readelf READELF shows them.
foreach(program ${PROGRAMS})
    execute_process(COMMAND ${READELF} -d -l -W ${program}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "readelf failed (${rc}) on ${program}:\n${out}")
    endif()
    if(NOT out MATCHES "\\(BIND_NOW\\)" AND NOT out MATCHES "\\(FLAGS_1\\)[^\n]*Flags:[^\n]* NOW")
        message(FATAL_ERROR "${program} binds its symbols lazily (no BIND_NOW, no FLAGS_1 NOW)")
    endif()
    if(NOT out MATCHES "GNU_RELRO")
        message(FATAL_ERROR "${program} has no read-only relocated data (no GNU_RELRO)")
    endif()
endforeach()
