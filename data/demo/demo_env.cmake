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
