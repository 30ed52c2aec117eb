# The library, decoder and encoder: lzx_core (static; what lzxdec, the
# tools, tests and benchmarks link), and what is installed: lzx_shared, built from the same
# sources, and lzx_static, made from lzx_core's objects; in both every name is
# hidden but those that the public header marks LZX_API. Both install
# as liblzx, with the public headers (lzx/lzx.h and the I/O table beside
# it), a CMake package (find_package(lzx CONFIG), target lzx::lzx) and a
# pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public header includes "io_system.h" beside itself once installed; in
# the tree it lies in io/.
set(lzx_build_includes $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/io>)
target_include_directories(lzx_core PUBLIC ${lzx_build_includes} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The library's own build marks the public names for export; the installed
# headers leave the mark empty for their users.
set(lzx_export_definition "LZX_API=__attribute__((visibility(\"default\")))")
target_compile_definitions(lzx_core PRIVATE ${lzx_export_definition})
set_target_properties(lzx_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The static library as installed: lzx_core's objects linked into one, with
# every hidden name made local, so that a program linking it statically sees
# the public names alone (and its own decode_symbol, say, meets no clash).
# Where the linker or objcopy cannot do that, lzx_core is installed as it is.
if(CMAKE_OBJCOPY AND CMAKE_LINKER AND NOT APPLE)
  set(lzx_public_object ${PROJECT_BINARY_DIR}/lzx_public.o)
  add_custom_command(OUTPUT ${lzx_public_object}
    COMMAND ${CMAKE_LINKER} -r --whole-archive $<TARGET_FILE:lzx_core> -o ${lzx_public_object}
    COMMAND ${CMAKE_OBJCOPY} --localize-hidden ${lzx_public_object}
    DEPENDS lzx_core
    COMMENT "Linking the static library's one object, its hidden names made local"
    VERBATIM)
  set_source_files_properties(${lzx_public_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_library(lzx_static STATIC ${lzx_public_object})
  set_target_properties(lzx_static PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(lzx_static INTERFACE ${lzx_build_includes} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set(lzx_installed_static lzx_static)
else()
  set(lzx_installed_static lzx_core)
endif()
set_target_properties(${lzx_installed_static} PROPERTIES OUTPUT_NAME lzx EXPORT_NAME lzx_static)
# The encoder is C++ and uses the standard library's containers and maths: a
# program linking the static library needs the C++ runtime and libm too,
# which the link of a C program leaves out.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
  set(LZX_CXX_RUNTIME c++)
else()
  set(LZX_CXX_RUNTIME stdc++)
endif()
target_link_libraries(${lzx_installed_static} INTERFACE ${LZX_CXX_RUNTIME} m Threads::Threads)

get_target_property(lzx_sources lzx_core SOURCES)
add_library(lzx_shared SHARED ${lzx_sources})
target_link_libraries(lzx_shared PRIVATE Threads::Threads)
target_include_directories(lzx_shared PUBLIC ${lzx_build_includes} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_definitions(lzx_shared PRIVATE ${lzx_export_definition})
# While the major version is 0, every minor version may change the interface,
# and the soname carries both.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(lzx_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(lzx_soversion ${PROJECT_VERSION_MAJOR})
endif()
set_target_properties(lzx_shared PROPERTIES
  OUTPUT_NAME lzx
  EXPORT_NAME lzx_shared
  VERSION ${PROJECT_VERSION}
  SOVERSION ${lzx_soversion}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

install(TARGETS lzxdec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${lzx_installed_static} lzx_shared EXPORT lzx_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES lzx/lzx.h io/io_system.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lzx)
install(EXPORT lzx_targets NAMESPACE lzx:: FILE lzxTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lzx)
configure_package_config_file(cmake/lzxConfig.cmake.in ${PROJECT_BINARY_DIR}/lzxConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lzx)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lzxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lzxConfig.cmake ${PROJECT_BINARY_DIR}/lzxConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lzx)
file(RELATIVE_PATH LZX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/lzx.pc.in ${PROJECT_BINARY_DIR}/lzx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lzx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages, with the version filled in.
foreach(page lzxdec.1 lzxenc.1 lzx.1)
  if(EXISTS ${PROJECT_SOURCE_DIR}/doc/${page})
    configure_file(doc/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
