# Shared build helpers: test registration and the shared-library link flags.

set(KESTRO_TEST_DATA ${PROJECT_SOURCE_DIR}/tests/data)

# Per-test time limits in seconds. Instrumented code runs the same tests several times slower.
set(KESTRO_TEST_TIMEOUT 600)
set(KESTRO_PYTEST_TIMEOUT 900)
if(KESTRO_SANITIZE OR KESTRO_TSAN)
  set(KESTRO_TEST_TIMEOUT 3000)
  set(KESTRO_PYTEST_TIMEOUT 3000)
endif()

# kestro_gtest(<name> SOURCES a.cpp ... LIBS lib ... [PROPERTIES key value ...] [STANDARD_ONLY])
# One GoogleTest program, each test case registered in CTest (with the extra test properties
# given, such as FIXTURES_REQUIRED). A program on the standard engine build (kestro_static) also
# runs on the LES build's static library, as <name>_les with its cases prefixed "les.": with LES
# off the two builds must give the same results. The sources compile once for both.
# STANDARD_ONLY: no LES run, for programs that set up standard topologies (the LES build refuses
# them) or test what only the standard build does.
function(kestro_gtest name)
  cmake_parse_arguments(A "STANDARD_ONLY" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_library(${name}_objects OBJECT ${A_SOURCES})
  target_link_libraries(${name}_objects PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name}_objects PRIVATE KESTRO_TEST_DATA="${KESTRO_TEST_DATA}")
  set(KESTRO_GTEST_PROPERTIES ${A_PROPERTIES})
  kestro_gtest_program(${name} ${name}_objects "" ${A_LIBS})
  if(kestro_static IN_LIST A_LIBS AND NOT A_STANDARD_ONLY)
    list(TRANSFORM A_LIBS REPLACE "^kestro_static$" kestroles_static OUTPUT_VARIABLE les_libs)
    kestro_gtest_program(${name}_les ${name}_objects "les." ${les_libs})
  endif()
endfunction()

# kestro_gtest_program(<exe> <objects> <case prefix> lib ...): one test program of kestro_gtest;
# KESTRO_GTEST_PROPERTIES of the caller adds test properties.
function(kestro_gtest_program exe objects prefix)
  add_executable(${exe} $<TARGET_OBJECTS:${objects}>)
  target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock kestro_gtest_main)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # ctest runs tests side by side: one BLAS thread each, or the BLAS threads of every test
  # compete for the cores (a QM test ran five times slower). The test main sets OMP_NUM_THREADS
  # to 1 itself: each property here takes one value, a second would be read as a property name.
  if(NOT KESTRO_TESTS)
    return()
  endif()
  gtest_discover_tests(${exe}
    TEST_PREFIX "${prefix}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "KESTRO_TEST_DATA=${KESTRO_TEST_DATA}"
      ENVIRONMENT_MODIFICATION "OPENBLAS_NUM_THREADS=set:1" TIMEOUT ${KESTRO_TEST_TIMEOUT}
      ${KESTRO_GTEST_PROPERTIES}
    DISCOVERY_TIMEOUT 120)
endfunction()

# kestro_gtest_dir(<prefix> LIBS lib ... [STANDARD_ONLY stem ...] [LES_RUN stem ...])
# Every tests/test_*.cpp of the calling directory becomes its own test program
# <prefix>_<file stem>, so one broken test file never hides the others. The stems listed after
# STANDARD_ONLY (test_setup, ...) get no LES run (see kestro_gtest); with LES_RUN only the stems
# listed there get one (a folder whose tests mostly set up standard topologies).
function(kestro_gtest_dir prefix)
  cmake_parse_arguments(A "" "" "LIBS;STANDARD_ONLY;LES_RUN" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(standard_only)
    if(stem IN_LIST A_STANDARD_ONLY OR (A_LES_RUN AND NOT stem IN_LIST A_LES_RUN))
      set(standard_only STANDARD_ONLY)
    endif()
    kestro_gtest(${prefix}_${stem} SOURCES ${src} LIBS ${A_LIBS} ${standard_only})
  endforeach()
endfunction()

# plumed_recording_kernel_for(<objects> <program> ...): the test objects learn the path of the
# tests' kernel (PLUMED_TEST_KERNEL), and the programs are built after it.
function(plumed_recording_kernel_for objects)
  target_compile_definitions(${objects} PRIVATE
    PLUMED_TEST_KERNEL="$<TARGET_FILE:plumed_recording_kernel>")
  foreach(program IN LISTS ARGN)
    add_dependencies(${program} plumed_recording_kernel)
  endforeach()
endfunction()

# zund_test_library_for(<objects> <program> ...): the test objects learn the path of the tests'
# free-energy library (ZUND_TEST_LIBRARY), and the programs are built after it.
function(zund_test_library_for objects)
  target_compile_definitions(${objects} PRIVATE
    ZUND_TEST_LIBRARY="$<TARGET_FILE:zund_test_library>")
  foreach(program IN LISTS ARGN)
    add_dependencies(${program} zund_test_library)
  endforeach()
endfunction()

# kestro_pytest(<name> <directory> [ENV k=v ...])
# Runs pytest with Debian's interpreter over a directory of test_*.py files.
function(kestro_pytest name dir)
  cmake_parse_arguments(A "" "" "ENV" ${ARGN})
  file(GLOB pytests CONFIGURE_DEPENDS ${dir}/test_*.py)
  if(NOT pytests)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${dir})
  set(env "KESTRO_TEST_DATA=${KESTRO_TEST_DATA};OMP_NUM_THREADS=1;OPENBLAS_NUM_THREADS=1;${A_ENV}")
  if(KESTRO_SANITIZE)
    # The interpreter itself is not instrumented: the sanitizer runtimes must come first.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
      OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND env "LD_PRELOAD=${asan}:${ubsan}" "PYTHONMALLOC=malloc")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}"
    TIMEOUT ${KESTRO_PYTEST_TIMEOUT})
endfunction()

# kestro_shared_library(<target>): the link flags every shared library of the suite carries.
# Installed side by side, each finds the others (libkestro_util.so) beside itself.
# In sanitizer and fuzzing builds the program brings the sanitizers' run time (clang links it into
# executables only), so shared libraries leave those symbols to it.
function(kestro_shared_library target)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  if(NOT KESTRO_SANITIZE AND NOT KESTRO_FUZZ AND NOT KESTRO_TSAN)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
endfunction()

# kestro_sources_glob(<out-var>): the .cpp files of the calling directory (not its tests).
function(kestro_sources_glob out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# kestro_hot_sources(<file> ...): hot kernels of the calling directory's engine sources. -O3 for
# the vectoriser and no errno from sqrt, so that 1/sqrt(r^2) becomes a vector instruction (values
# are unchanged; no other math flag is relaxed), and OpenMP: the SIMD loop directives (a reduction
# there keeps one partial sum per vector lane) and the parallel regions, whose thread count is
# always given (lib/threads.h); with KESTRO_NATIVE also the build machine's instruction set (wider
# vectors and fused multiply-add: the same results to rounding).
function(kestro_hot_sources)
  set(opts -O3 -fno-math-errno -fopenmp)
  set(defs "")
  if(KESTRO_NATIVE)
    list(APPEND opts -march=native)
    # Highway 1.0 leaves its AVX3_DL target out of the attainable ones unless asked, and then
    # refuses to compile for a machine whose baseline is that target (Ice Lake, Zen 4 and later).
    set(defs HWY_WANT_AVX3_DL)
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY kestro_obj kestroles_obj
                              PROPERTIES COMPILE_OPTIONS "${opts}" COMPILE_DEFINITIONS "${defs}")
endfunction()

# kestro_simd_sources(<file> ...): kernels written over Highway's vector operations, or as
# plain loops the compiler vectorises. Each is compiled for every x86 target (scalar, SSE4, AVX2,
# AVX-512) in one object, and the best target the processor has is chosen at run time
# (kestro/core/simd.h); KESTRO_NATIVE does not apply, as it would drop the targets below the build
# machine's. The options of kestro_hot_sources, and no floating-point traps assumed: without it
# a comparison that picks a value (a clamp, a cut-off weight) keeps the AVX2 loops from becoming
# vectors; the values are the same. The engine's own targets by default; TARGETS names others
# (a folder built once), OPTIONS adds compile options.
function(kestro_simd_sources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TARGETS;OPTIONS")
  if(NOT arg_TARGETS)
    set(arg_TARGETS kestro_obj kestroles_obj)
  endif()
  set_source_files_properties(${arg_UNPARSED_ARGUMENTS} TARGET_DIRECTORY ${arg_TARGETS}
                              PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-fno-trapping-math;-fopenmp;${arg_OPTIONS}"
                                         COMPILE_DEFINITIONS "HWY_DISABLED_TARGETS=HWY_SSSE3")
endfunction()

# Python modules install under the prefix, in the interpreter's site-packages folder as seen from
# its own prefix (lib/python3.X/dist-packages for Debian's /usr/local), so the default prefix
# needs no path and any other prefix needs only PYTHONPATH.
include(GNUInstallDirs)
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c "import os, sysconfig
p = sysconfig.get_paths()['platlib']
base = '/usr/local' if p.startswith('/usr/local/') else sysconfig.get_config_var('platbase')
print(os.path.relpath(p, base))"
  OUTPUT_VARIABLE kestro_python_subdir OUTPUT_STRIP_TRAILING_WHITESPACE)
set(KESTRO_PYTHON_INSTALL_DIR "${kestro_python_subdir}" CACHE STRING
    "Where cmake --install puts pykestro and nubrix, relative to the install prefix")

# kestro_python_install(<target> <destination>): installs a Python extension module into
# <destination> (relative to the prefix), finding the suite's libraries in the prefix's lib/.
function(kestro_python_install target destination)
  file(RELATIVE_PATH up /prefix/${destination} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${up}")
  install(TARGETS ${target} LIBRARY DESTINATION ${destination})
  kestro_deliverable(${target})
endfunction()

# kestro_deliverable(<target> ...): what a build without the tests still builds (with what it
# needs); every shared library is one too.
function(kestro_deliverable)
  set_property(GLOBAL APPEND PROPERTY KESTRO_DELIVERABLES ${ARGN})
endfunction()

# kestro_only_deliverables(<dir>): leaves every target of <dir> and below that is neither a
# deliverable nor a shared library out of the default build.
function(kestro_only_deliverables dir)
  get_property(keep GLOBAL PROPERTY KESTRO_DELIVERABLES)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT t IN_LIST keep AND NOT type MATCHES "^(SHARED_LIBRARY|INTERFACE_LIBRARY)$")
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kestro_only_deliverables(${sub})
  endforeach()
endfunction()
