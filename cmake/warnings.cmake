# One place for the compiler's warnings; every target links kelvane_warnings.
# Warnings are errors only with KELVANE_WERROR, which CI turns on: a user's
# or a packager's build of any type, with any compiler, always succeeds.
option(KELVANE_WERROR "Treat compiler warnings as errors" OFF)
add_library(kelvane_warnings INTERFACE)
target_compile_options(kelvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast)
if(KELVANE_WERROR)
  target_compile_options(kelvane_warnings INTERFACE -Werror)
endif()
