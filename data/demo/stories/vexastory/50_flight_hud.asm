; The flight's HUD tour: when the flight has ended and its last view is captured, the cockpit the
; player flew in shows the HUD's instruments one group at a time, each captured as a frame of its
; own. First a tooltip: the story shows it every frame (a tooltip stays up only while it is shown
; again), and it appears once its delay has passed.
;
; Then the cockpit's displays: its interior (the radar's plate), the radar with its contacts and the
; status read-out beside the target, whose distance the laser's reach turns into an event.
;
; Then the message panel with a message for a while, and once it has closed, the same panel as
; the navigation map of the sector.
;
; Last the galaxy map: a scene of its own with a camera and a light, over the cockpit's view, in
; which the map shows the universe's three sectors, the player's amber, names them and shows the
; gates between them, which the story lays into the galaxy grid first.
;
; Globals G72-G79 (the flight stretch's range, vexastory.asm): G72 the map's scene, G73 its camera,
; G74 its light; G75 the dust scene, G76 the dust camera; G79 the tour's phase: 0 none, 1 the
; tooltip, 2 the displays, 3 the message panel and the nav map, 4 the galaxy map, 5 the dust.

.func HudTour hud_tour frame=8
.func HudFrame hud_frame frame=8
.func HudIntoLaserRange hud_into_laser_range frame=8
.func HudMapSectorState hud_map_sector_state frame=8 params=2
.func HudMapSectorName hud_map_sector_name frame=8 params=4
.func HudMapGateState hud_map_gate_state frame=8 params=3
.func HudAddGate hud_add_gate frame=8 params=6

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
  pushb 2               ; the displays: the interior, the radar and the status read-out on
  mvg 79
  pushb 6               ; SA_SetGroup(target, 6): the station the laser hit goes over to a side
  ldg 61                ; of its own (group 6, neither the player's nor the fight's) ...
  push1
  native INS_CockpitGetTracking
  push2
  native SA_SetGroup
  pop
  pushi -1              ; ... which the pilot takes for a foe, SA_SetRelation(ship, target, 0, -1):
  push0                 ; the read-out shows it as hostile
  ldg 61
  push1
  native INS_CockpitGetTracking
  ldg 62
  pushb 4
  native SA_SetRelation
  pop
  push0                 ; INS_CockpitMoveCockpit(cockpit, 0): all three bodies shown
  ldg 61
  push2
  native INS_CockpitMoveCockpit
  pop
  ldg 61                ; the radar's range: three times the target's distance, fixed
  push1
  native INS_CockpitGetTracking
  ldg 61
  push2
  native INS_CockpitGetDistanceToObj
  pushb 3
  mul                   ; INS_CockpitSetRadarMode(cockpit, 0, that range)
  push0
  ldg 61
  push3
  native INS_CockpitSetRadarMode
  pop
  pushb 100
  push1
  native TI_Delay
  pop
  ldg 62                ; SA_IsEnemy(target, ship): the ship's view of its target
  ldg 61
  push1
  native INS_CockpitGetTracking
  push2
  native SA_IsEnemy
  ldg 61                ; INS_CockpitGetRadarRange(cockpit)
  push1
  native INS_CockpitGetRadarRange
  pushs "Flight HUD: frame %d: the radar (range %d) and the status read-out show (hostile target %d)."
  push3
  call sector_log
  pop
  push0
  native Wilo_CaptureFrame
  pop
  pushb 20
  push1
  native TI_Delay
  pop
  pushb 3               ; the message panel: a message shown for 400 ms
  mvg 79
  pushi 400             ; INS_CockpitDisplayMessageWithDuration(cockpit, text, 400)
  pushs "Station Ulnar turned hostile: target locked, in laser reach."
  ldg 61
  push3
  native INS_CockpitDisplayMessageWithDuration
  pop
  pushb 100
  push1
  native TI_Delay
  pop
  pushs "Flight HUD: frame %d: the message panel shows its message."
  push1
  call sector_log
  pop
  push0
  native Wilo_CaptureFrame
  pop
  pushi 600             ; the message closes after its 400 ms
  push1
  native TI_Delay
  pop
  push1                 ; INS_CockpitSetNavMap(cockpit, 1): the same panel, the sector's map
  ldg 61
  push2
  native INS_CockpitSetNavMap
  pop
  pushb 100
  push1
  native TI_Delay
  pop
  pushs "Flight HUD: frame %d: the nav map shows the sector."
  push1
  call sector_log
  pop
  push0
  native Wilo_CaptureFrame
  pop
  pushb 20
  push1
  native TI_Delay
  pop
  push0                 ; INS_CockpitSetNavMap(cockpit, 0)
  ldg 61
  push2
  native INS_CockpitSetNavMap
  pop
  pushb 4               ; the galaxy map: a scene, a camera and a light of its own
  mvg 79
  push0
  native B3D_SceneAlloc
  mvg 72
  push0
  native B3D_CameraAlloc
  mvg 73
  ldg 72                ; B3D_CameraAddToScene(camera, scene)
  ldg 73
  push2
  native B3D_CameraAddToScene
  pop
  ldg 73                ; B3D_CameraSetFlags(camera, its flags | depth): drawn over the cockpit's
  push1                 ; view, after the HUD (20)
  native B3D_CameraGetFlags
  pushb 36
  or
  ldg 73
  push2
  native B3D_CameraSetFlags
  pop
  pushb 30
  ldg 73
  push2
  native B3D_CameraSetPri
  pop
  push0                 ; a white light at the camera, reaching the map
  native B3D_LightAlloc
  mvg 74
  pushi 255
  pushi 255
  pushi 255
  ldg 74
  pushb 4
  native B3D_LightSetColor
  pop
  pushi 200000
  ldg 74
  push2
  native B3D_LightSetRange
  pop
  ldg 72
  ldg 74
  push2
  native B3D_LightAddToScene
  pop
  push0                 ; the galaxy grid's gates, both ways: the player's sector (row 0, column 0)
  push0                 ; to (1, 0) through its slot 0 ...
  push1
  push0
  push0
  push0
  pushb 6
  call hud_add_gate
  pop
  push0
  push0
  push0
  push0
  push0
  push1
  pushb 6
  call hud_add_gate
  pop
  push0                 ; ... and to (0, 1) through its slot 1
  push1
  push0
  push1
  push0
  push0
  pushb 6
  call hud_add_gate
  pop
  push1
  push0
  push0
  push0
  push1
  push0
  pushb 6
  call hud_add_gate
  pop
  ldg 72                ; INS_BuildGalaxyMap(scene): the map is built, then refreshed with its
  push1                 ; names
  native INS_BuildGalaxyMap
  pop
  ldg 72
  push1
  native B3D_SceneEnable
  pop
  ldg 72
  push1
  native INS_BuildGalaxyMap
  pop
  pushb 40
  push1
  native TI_Delay
  pop
  pushs "Flight HUD: frame %d: the galaxy map shows the universe's sectors."
  push1
  call sector_log
  pop
  push0
  native Wilo_CaptureFrame
  pop
  pushb 20
  push1
  native TI_Delay
  pop
  ldg 72                ; INS_ClearGalaxyMap(scene)
  push1
  native INS_ClearGalaxyMap
  pop
  ldg 72
  push1
  native B3D_SceneDisable
  pop
  pushb 5               ; the space dust: a scene of its own filled by INS_InitDustScene, seen by
  mvg 79                ; the cockpit's dust camera between the sector's view (10) and the
  push0                 ; cockpit's (20)
  native B3D_SceneAlloc
  mvg 75
  push0
  native B3D_CameraAlloc
  mvg 76
  ldg 75                ; B3D_CameraAddToScene(camera, scene)
  ldg 76
  push2
  native B3D_CameraAddToScene
  pop
  pushb 15
  ldg 76
  push2
  native B3D_CameraSetPri
  pop
  ldg 75                ; INS_InitDustScene(scene)
  push1
  native INS_InitDustScene
  pop
  ldg 76                ; INS_CockpitSetDustCamera(cockpit, camera): the HUD step moves it with
  ldg 61                ; the sector camera and shows the dust the sector's background asks for
  push2
  native INS_CockpitSetDustCamera
  pop
  ldg 75
  push1
  native B3D_SceneEnable
  pop
  pushb 10
  push1
  native TI_Delay
  pop
  pushs "Flight HUD: frame %d: the space dust streams past the cockpit."
  push1
  call sector_log
  pop
  push0
  native Wilo_CaptureFrame
  pop
  pushb 20
  push1
  native TI_Delay
  pop
  ldg 75
  push1
  native B3D_SceneDisable
  pop
  push0
  mvg 79
  push0
  ret

; HudIntoLaserRange(): "NotifyIntoLaserRange", raised by the status read-out while the locked,
; hostile target lies in the laser's reach.
hud_into_laser_range:
  check 8
  pushs "Flight HUD: frame %d: NotifyIntoLaserRange."
  push1
  call sector_log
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

; HudMapSectorState(x, y): "GetMapSectorState", the galaxy map's question for each grid cell: 1 (the
; first look) for the player's sector (0, 0), 2 for its two neighbours (1, 0) and (0, 1), 0 for no
; sector.
hud_map_sector_state:
  check 8
  ldl 4
  ldl 6
  add
  push0
  jeq hud_map_here
  ldl 4
  ldl 6
  add
  push1
  jeq hud_map_neighbour
  push0
  ret
hud_map_here:
  push1
  ret
hud_map_neighbour:
  push2
  ret

; HudMapGateState(x, y, gate): "GetMapGateState", whether the map shows a gate of a sector: every
; gate the grid holds.
hud_map_gate_state:
  check 8
  push1
  ret

; HudAddGate(row, column, slot, to row, to column, to slot): GS_AddGate with the gate 1000000
; units along x in its sector.
hud_add_gate:
  check 8
  push0                 ; the position [1000000, 0, 0]
  push0
  pushi 1000000
  mkarray 3
  ldl 10                ; to slot, to column, to row, slot, column, row
  ldl 10
  ldl 10
  ldl 10
  ldl 10
  ldl 10
  pushb 7
  native GS_AddGate
  pop
  push0
  ret

; HudMapSectorName(x, y, screen x, screen y): "WriteGalaxyMapSectorName", a sector whose label the
; map camera sees.
hud_map_sector_name:
  check 8
  ldl 7                 ; SE_SPrintf(format, x, y, screen x, screen y)
  ldl 7
  ldl 7
  ldl 7
  pushs "Flight HUD: the galaxy map names sector %d-%d at %d, %d."
  pushb 5
  native SE_SPrintf
  push1
  call say
  ret
