# What the demo tests read of the report the demo's stories write ("demo-report.txt").

# A stretch's "<stretch>: frame" lines from the first line matching `from` to its next checkpoint.
function(stretch_events text stretch from out)
  string(FIND "${text}" "${from}" start)
  if(start LESS 0)
    message(FATAL_ERROR "no line \"${from}\" in the report")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "demo: ${stretch}: checkpoint" stop)
  if(stop LESS 0)
    message(FATAL_ERROR "no ${stretch} checkpoint after \"${from}\" in the report")
  endif()
  string(SUBSTRING "${rest}" 0 ${stop} rest)
  string(REGEX MATCHALL "demo: ${stretch}: frame [^\n]*\n" events "${rest}")
  set(${out} "${events}" PARENT_SCOPE)
endfunction()
