# R's compiler and flags for the package's C++, as R CMD INSTALL uses them:
# R's Makeconf read with the package's Makevars. Used by the native tests and
# the native benchmarks, so that both measure the build that users get.
#
#   set(VORN_SRC <src dir>)
#   include(<this dir>/r_flags.cmake)     # before project(): it sets the compiler
#
# Sets R_EXECUTABLE, R_HOME, R_CXX (the compiler's own options, e.g. -m64),
# R_CPPFLAGS and R_CXXFLAGS, R_LIBS (the package's link flags, OpenMP's
# among them), and CMAKE_CXX_COMPILER to R's compiler.

find_program(R_EXECUTABLE R REQUIRED)
execute_process(COMMAND ${R_EXECUTABLE} RHOME OUTPUT_VARIABLE R_HOME
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The package's Makevars as ./configure writes it, with FFTW's flags from
# pkg-config, so that the flags need no configured source tree.
execute_process(COMMAND pkg-config --cflags fftw3 OUTPUT_VARIABLE FFTW_CFLAGS_FOR_R
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND pkg-config --libs fftw3 OUTPUT_VARIABLE FFTW_LIBS_FOR_R
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(READ ${VORN_SRC}/Makevars.in VORN_MAKEVARS)
string(REPLACE "@FFTW_CFLAGS@" "${FFTW_CFLAGS_FOR_R}" VORN_MAKEVARS "${VORN_MAKEVARS}")
string(REPLACE "@FFTW_LIBS@" "${FFTW_LIBS_FOR_R}" VORN_MAKEVARS "${VORN_MAKEVARS}")
file(WRITE ${CMAKE_BINARY_DIR}/Makevars "${VORN_MAKEVARS}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_SRC}/Makevars.in)

function(r_build_value item out)
  execute_process(COMMAND ${R_EXECUTABLE} CMD make -s -f ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/r_flags.mk
                          MAKEVARS=${CMAKE_BINARY_DIR}/Makevars ${item}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(value UNIX_COMMAND "${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
r_build_value(cxx R_CXX)
r_build_value(cppflags R_CPPFLAGS)
r_build_value(cxxflags R_CXXFLAGS)
r_build_value(libs R_LIBS)

# R's compiler may come with options of its own ("g++ -m64").
list(POP_FRONT R_CXX R_CXX_PROGRAM)
set(CMAKE_CXX_COMPILER ${R_CXX_PROGRAM})
# No build type, so that CMake adds no flags: R's set the optimisation.
set(CMAKE_BUILD_TYPE "" CACHE STRING "Kept empty: R's flags set the optimisation" FORCE)
