; The flight's HUD tour: when the flight has ended and its last view is captured, the cockpit the
; player flew in shows the HUD's instruments one group at a time, each captured as a frame of its
; own. First a tooltip: the story shows it every frame (a tooltip stays up only while it is shown
; again), and it appears once its delay has passed.
;
; Global G79 (the flight stretch's range, vexastory.asm): the tour's phase: 0 none, 1 the tooltip.

.func HudTour hud_tour frame=8
.func HudFrame hud_frame frame=8

; GetHUDInfo(ship), the story's answer to the HUD (vexastory.asm): bits 0 and 1 show the lead
; marker of a tracked target, which blinks while the target is in the laser's reach.
hud_info:
  check 8
  push3
  ret

; HudTour(): run by the flight's task after its last capture; answers when the tour is done.
hud_tour:
  check 8
  push1                 ; the tooltip, shown from the next frame on with a delay of 250 ms
  mvg 79
  pushi 400
  push1
  native TI_Delay
  pop
  push0
  ldg 61                ; INS_IsTooltipVisible(cockpit)
  push1
  native INS_IsTooltipVisible
  pushs "Flight HUD: frame %d: the tooltip shows after its delay (visible %d)."
  push2
  call sector_log
  pop
  push0                 ; the capture takes this frame, whose "Input" comes after this task: the
  native Wilo_CaptureFrame ; tooltip is shown once more before it is drawn, and left a frame later
  pop
  pushb 20
  push1
  native TI_Delay
  pop
  push0
  mvg 79
  push0
  ret

; HudFrame(): the tour's share of every frame's "Input" while the flight runs.
hud_frame:
  check 8
  ldg 79
  push1
  jne hud_frame_done
  pushi 250             ; INS_ShowTooltip(cockpit, owner 1, text, x, y, delay 250 ms)
  pushi 420
  pushi 560
  pushs "Laser: pulse cannon, ready to fire"
  push1
  ldg 61
  pushb 6
  native INS_ShowTooltip
  pop
hud_frame_done:
  push0
  ret
