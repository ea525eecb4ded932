# Installs the built tree into a private prefix, then configures, builds and
# runs the consumer program against it, once with find_package(zunet) and
# once with pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

# The manual page and the completion come with the tool.
if(EXISTS ${prefix}/bin/zuget)
  foreach(doc share/man/man1/zuget.1 share/bash-completion/completions/zuget)
    if(NOT EXISTS ${prefix}/${doc})
      message(FATAL_ERROR "${doc} is not installed with zuget")
    endif()
  endforeach()
endif()

# The installed core header shows an endpoint only as a notification table
# sees it; the endpoint's operations stay inside the library.
file(READ ${prefix}/include/zu/gsocket.h core_header)
foreach(internal "AcceptConnection(" "SetServer(" "Connect(" "SetPeer(" "GetLocal(" "Select("
        "Poll(" "SetCallback(" "Shutdown(" GSocketKind GSOCK_MAX_GATHER GAddress osError GSocketEndpoint)
  string(FIND "${core_header}" "${internal}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the installed gsocket.h declares the core's ${internal}")
  endif()
endforeach()
file(GLOB_RECURSE installed_headers ${prefix}/include/zu/*.h)
foreach(header ${installed_headers})
  file(STRINGS ${header} core_includes REGEX "#include \"core/")
  if(core_includes)
    message(FATAL_ERROR "${header} includes an internal core header")
  endif()
endforeach()

# Built with a newer standard than the library's own: nothing may force C++17.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}"
    -DCMAKE_CXX_STANDARD=20
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the consumer with find_package(zunet) failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer failed")
endif()
execute_process(COMMAND ${WORK_DIR}/cmake-build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "consumer (find_package): ${out}")
if(rc)
  message(FATAL_ERROR "the consumer built with find_package failed: ${out}")
endif()

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed")
endif()
file(GLOB pcdir ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zunet OUTPUT_VARIABLE pcflags RESULT_VARIABLE rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc)
  message(FATAL_ERROR "pkg-config does not know zunet")
endif()
if(pcflags MATCHES "-std=")
  message(FATAL_ERROR "the pkg-config flags force a language level: ${pcflags}")
endif()
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
separate_arguments(sanflags UNIX_COMMAND "${flags}")
get_filename_component(libdir ${pcdir} DIRECTORY)
execute_process(COMMAND ${CXX} -std=c++20 -Wall -Werror ${sanflags} ${CONSUMER_DIR}/main.cpp ${pcflags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/consumer-pc RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer with pkg-config flags failed")
endif()
execute_process(COMMAND ${WORK_DIR}/consumer-pc RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc)
  message(FATAL_ERROR "the consumer built with pkg-config failed: ${out}")
endif()
