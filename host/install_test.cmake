# Installs the built library into a scratch prefix and runs the runtime tests against the installed
# file, loaded with System.load by absolute path (the JVM's library path points nowhere useful).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(installed "${PREFIX}/${LIBRARY}")
if(NOT EXISTS "${installed}")
  message(FATAL_ERROR "cmake --install did not put the library at ${installed}")
endif()
execute_process(COMMAND ${JAVA} -Dvornhalite.library=${installed} -Djava.library.path=${PREFIX}/none
                        -cp ${CLASSES} net.tov.vornhalite.test.TestRunner RuntimeTests
                        InstalledLibraryCheck
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the runtime tests failed on the installed library")
endif()
