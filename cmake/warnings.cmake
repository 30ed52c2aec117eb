# The warning flags, in one place. Every target of the project links
# lzx_warnings (the top-level list links it into each target it and its
# subdirectories create); the presets add only their build type, compiler and
# sanitizer flags, and turn warnings into errors (CMAKE_COMPILE_WARNING_AS_ERROR).
add_library(lzx_warnings INTERFACE)
target_compile_options(lzx_warnings INTERFACE
  -Wall
  -Wextra
  -Wpedantic
  -Wshadow
  -Wimplicit-fallthrough
  -Wmissing-declarations
)

# Implicit conversions that may change a value, for the code that ships: the
# decoder library, the program and the tools (not the tests, whose fixtures
# narrow freely). lzx_enable_conversion_warnings() links the set into the
# targets it is given; it is empty unless LZX_WCONVERSION is on.
add_library(lzx_conversion_warnings INTERFACE)
if(LZX_WCONVERSION)
  target_compile_options(lzx_conversion_warnings INTERFACE -Wconversion)
endif()

function(lzx_enable_conversion_warnings)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:lzx_conversion_warnings>)
    endif()
  endforeach()
endfunction()
