# The environment every headless run of the demo game shares (included by the demo tests' scripts):
# the user's folders below the given work folder, no display, no sound device.
function(demo_headless_env work_dir)
  set(ENV{HOME} ${work_dir}/home)
  set(ENV{XDG_DOCUMENTS_DIR} ${work_dir}/documents)
  set(ENV{XDG_CONFIG_HOME} ${work_dir}/config)
  set(ENV{KORVANE_HEADLESS} 1)
  set(ENV{SDL_VIDEODRIVER} dummy)
  set(ENV{SDL_AUDIODRIVER} dummy)
  set(ENV{ALSOFT_DRIVERS} null)
endfunction()

# The leak checker's own thread can crash while it stops the game's threads at exit (it reports
# "LeakSanitizer has encountered a fatal error", never a leak); a run that ends so proves nothing
# either way and is run once more. A leak report or any other failure is never retried. Sets
# demo_retry in the caller; reads the caller's status.
function(demo_sanitizer_tool_failed attempt output)
  set(retry FALSE)
  if(attempt EQUAL 1 AND NOT status STREQUAL "0")
    string(FIND "${output}" "LeakSanitizer has encountered a fatal error" tool_crash)
    string(FIND "${output}" "ERROR: LeakSanitizer: detected memory leaks" leak)
    if(tool_crash GREATER_EQUAL 0 AND leak LESS 0)
      message(WARNING "the leak checker itself crashed at the end of the run; running it once more:\n${output}")
      set(retry TRUE)
    endif()
  endif()
  set(demo_retry ${retry} PARENT_SCOPE)
endfunction()
