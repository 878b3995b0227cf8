# Runs one Xtal program and compares what it prints with NAME.expected,
# byte for byte. Invoked as: cmake -DRUNNER=... -DPROGRAM=... -P compare_output.cmake
get_filename_component(dir ${PROGRAM} DIRECTORY)
get_filename_component(name ${PROGRAM} NAME_WE)
execute_process(COMMAND ${RUNNER} ${name}.xtal WORKING_DIRECTORY ${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${dir}/${name}.expected want)
if(NOT rc EQUAL 0 OR err MATCHES "runtime error|AddressSanitizer|LeakSanitizer")
  message(FATAL_ERROR "${name}.xtal exited with ${rc}\n${err}")
endif()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "${name}.xtal printed:\n${out}\n--- expected:\n${want}\n${err}")
endif()
