# The run-time state every engine shares (unit table, fatal exit and its guard, trace, random
# numbers, section locators) is defined once, in libkestro_util.so: no engine library exports a
# definition of its own, nor of the exception types thrown across them.
#   cmake -DNM=<nm> -DUTIL=<libkestro_util.so> -DENGINES=<lib;lib...> -P check_shared_state.cmake
set(state_symbols
  _ZN6kestro5units5write
  _ZN6kestro5mexitEii
  _ZN6kestro11Mexit_guardC
  _ZN6kestro5trace13is_tracing_onE
  _ZN6kestro6random16default_rand_genE
  _ZN6kestro5reml2E
  _ZN6kestro9wallclockEv
  _ZTIN6kestro10Fatal_exitE
  _ZTIN6kestro4ffmt10Read_errorE)

function(defined_symbols lib out)
  execute_process(COMMAND ${NM} -D --defined-only ${lib} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${lib}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

defined_symbols(${UTIL} util)
foreach(sym IN LISTS state_symbols)
  if(NOT util MATCHES " ${sym}")
    message(FATAL_ERROR "${UTIL} does not define ${sym}")
  endif()
endforeach()
foreach(lib IN LISTS ENGINES)
  defined_symbols(${lib} text)
  foreach(sym IN LISTS state_symbols)
    if(text MATCHES " ${sym}")
      message(FATAL_ERROR "${lib} defines ${sym} itself: the shared state would exist twice")
    endif()
  endforeach()
endforeach()
message(STATUS "shared run-time state defined once, in ${UTIL}")
