# KELVANE_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding stops the program.
option(KELVANE_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
option(KELVANE_FUZZ "Build the libFuzzer targets instead of the tests (clang)" OFF)
option(KELVANE_TSAN "Build with ThreadSanitizer (for the interpreter's walk)" OFF)
if(KELVANE_FUZZ)
  # Coverage for the fuzzer in every library, not only in the targets.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KELVANE_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(KELVANE_SANITIZE)
  # Not UBSan's vptr check: it reads /proc/self/maps to judge a pointer, and
  # fails, as a finding, in a run that has used up its descriptors, which is
  # what the tests of a shortage stage.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
