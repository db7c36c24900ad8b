; What the flight keeps beside its ship so that its save (F5) carries something in the chunks the
; rest of the show leaves empty: the voice information of language 44 is loaded, so the movie
; chunk names a voice language the game had.

.func FlightSaveContent flight_save_content frame=8

; FlightSaveContent(): called once the flight is built; answers 0.
flight_save_content:
  check 8
  pushb 44              ; MOV_LoadVoiceInfo(44)
  push1
  native MOV_LoadVoiceInfo
  pop
  push0
  ret
