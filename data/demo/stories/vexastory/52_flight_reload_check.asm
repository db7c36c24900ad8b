; The flight's log around its save: for kFlightLoggedFrames (16) frames after the flight's save (F5)
; the story logs, a line a frame, the player's ship (position, hull) and the station (hull, the hits
; its receiver heard), and a task waits random times (TI_DelayRandom) in a row, logging each wake,
; so the lines show where the game's random numbers stand. The frame of the save travels in the
; save itself (G80), so the game read back from it (F9) logs the same frames again: a reload that
; loses any state the flight runs on shows as a line that differs. The window ends before the
; scripted F9, so both runs see the same (no) input in it.
;
; Global G80 (the flight stretch's range, vexastory.asm): the frame of the flight's save, 0 before.

.func FlightMarkSave flight_mark_save frame=8
.func FlightLogFrame flight_log_frame frame=8
.func FlightRandomWaits flight_random_waits frame=8
.func FlightStationHits flight_station_hits frame=8

; FlightMarkSave(): called when the flight's save is asked for, before it is written.
flight_mark_save:
  check 8
  ldg 0
  mvg 80
  push0
  ret

; FlightLogFrame(): the flight's share of each frame's "Input" while it flies: the frame's line
; in the window after the save, the random waits started on its first frame and a checkpoint on
; its last.
flight_log_frame:
  check 8
  ldg 80
  jf flight_log_done
  ldg 0
  ldg 80
  sub
  push1
  jlt flight_log_done
  ldg 0
  ldg 80
  sub
  pushb 16
  jgt flight_log_done
  push0                 ; SE_SPrintf(format, frame, x, y, z, ship's hull, station's hull, hits)
  ldg 67
  callobj flight_station_hits
  ldg 47
  push1
  native SA_GetHull
  ldg 62
  push1
  native SA_GetHull
  ldg 62
  push1
  native SA_GetPosZ
  ldg 62
  push1
  native SA_GetPosY
  ldg 62
  push1
  native SA_GetPosX
  ldg 0
  pushs "Flight: frame %d after the save: the ship at %d, %d, %d, hull %d; the station's hull %d, %d hits."
  pushb 8
  native SE_SPrintf
  push1
  call say
  pop
  ldg 0
  ldg 80
  sub
  push1
  jne flight_log_not_first
  push0
  call flight_random_waits
  pop
flight_log_not_first:
  ldg 0
  ldg 80
  sub
  pushb 16
  jne flight_log_done
  pushs "Flight: checkpoint, 16 frames after the save."
  push1
  call say
  pop
flight_log_done:
  push0
  ret

; FlightRandomWaits(): a task that waits 20 to 119 ms again and again and logs the frame it woke
; in, while the window lasts.
flight_random_waits:
  check 8
  launch
  jf flight_random_wait
  push0
  ret
flight_random_wait:
  pushb 100             ; TI_DelayRandom(20 ms, range 100)
  pushb 20
  push2
  native TI_DelayRandom
  pop
  ldg 0
  ldg 80
  sub
  pushb 16
  jgt flight_random_done
  push0
  push0
  pushs "Flight: frame %d: a random wait ended."
  push3
  call sector_log
  pop
  jmp flight_random_wait
flight_random_done:
  push0
  ret

; On the station's receiver: the hits it heard.
flight_station_hits:
  check 8
  ldm 4
  ret
