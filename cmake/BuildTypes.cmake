# Extra build types for the sanitizer runs: Asan (AddressSanitizer + UndefinedBehaviorSanitizer)
# and Tsan (ThreadSanitizer). Both keep optimisation low and frame pointers for good reports; line
# tables (-g1) give the reports' file:line, and build quicker than full debug information.
# Asan optimises for debugging (-Og): with the undefined-behaviour checks, -O1 took almost twice
# as long to compile (the HTTP session: 125 s against 70 s).
set(_san_common "-g1 -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_ASAN
    "-Og ${_san_common} -fsanitize=address,undefined -fno-sanitize-recover=undefined"
    CACHE STRING "C++ flags for the Asan build type" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined"
    CACHE STRING "Linker flags for the Asan build type" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined"
    CACHE STRING "Shared linker flags for the Asan build type" FORCE)
# -Wno-tsan: Boost.Asio runs every handler inside a fenced block, and GCC warns at each inlined
# fence that ThreadSanitizer does not model them. Asio hands handlers between threads under a
# mutex, which it does model; Quorvex's own code uses no fences.
set(CMAKE_CXX_FLAGS_TSAN "-O1 ${_san_common} -fsanitize=thread -Wno-tsan"
    CACHE STRING "C++ flags for the Tsan build type" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread"
    CACHE STRING "Linker flags for the Tsan build type" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread"
    CACHE STRING "Shared linker flags for the Tsan build type" FORCE)
mark_as_advanced(CMAKE_CXX_FLAGS_ASAN CMAKE_EXE_LINKER_FLAGS_ASAN CMAKE_SHARED_LINKER_FLAGS_ASAN
                 CMAKE_CXX_FLAGS_TSAN CMAKE_EXE_LINKER_FLAGS_TSAN CMAKE_SHARED_LINKER_FLAGS_TSAN)
