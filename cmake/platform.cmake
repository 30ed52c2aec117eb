# What the decoder assumes of the machine, checked before anything is built.
# The I/O system uses POSIX file interfaces beside the C library (open, flock,
# ftruncate, fstat, madvise); the decoder reads its input in little-endian words
# and relies on the vector extensions and builtins of GCC and clang.
if(NOT UNIX)
  message(FATAL_ERROR
    "lzxdec needs a UNIX-like system (POSIX open, flock, ftruncate, fstat); "
    "${CMAKE_SYSTEM_NAME} is not one.")
endif()

if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  message(FATAL_ERROR
    "lzxdec reads its input in little-endian words and does not support "
    "big-endian targets, and this one is big-endian.")
elseif(NOT CMAKE_CXX_BYTE_ORDER STREQUAL "LITTLE_ENDIAN")
  message(WARNING
    "The target's byte order is not known; lzxdec works only on little-endian machines.")
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  message(FATAL_ERROR
    "lzxdec needs GCC or clang (it uses their vector extensions and builtins); "
    "the compiler is '${CMAKE_CXX_COMPILER_ID}' (${CMAKE_CXX_COMPILER}).")
endif()
