# Warning flags for the project's own targets.
function(vf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang has no -Wshadow=local; its nearest is the uncaptured-local group.
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local -Wno-gnu-zero-variadic-macro-arguments)
  else()
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(VF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Fails configuration when a target that compiles code of the project lacks the warning flags:
# every executable and library under `dir` (imported ones aside) must have gone through
# vf_warnings.
function(vf_require_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(options ${target} COMPILE_OPTIONS)
      get_target_property(sources ${target} SOURCES)
      # A library made only of its rooms' objects compiles nothing of its own.
      if(sources AND NOT "-Wall" IN_LIST options)
        message(FATAL_ERROR "target ${target} (${dir}) is built without the warning flags: "
                            "call vf_warnings(${target})")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vf_require_warnings(${sub})
  endforeach()
endfunction()
