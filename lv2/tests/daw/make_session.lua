-- ardour7-lua make_session.lua DIR NAME URI LEAD STEP BEFORE AFTER
-- A headless Ardour session in DIR/NAME.ardour on the dummy backend (no display, no JACK): one
-- mono track with a recorded take (silence, which the caller overwrites with known audio), the
-- plug-in URI as its only processor, the clip factor automated from BEFORE to AFTER at STEP
-- (session samples), and a neutral path: fades off, panners bypassed, every gain at unity; on the
-- way, Ardour must list at least three of the plug-in's presets and load one. The
-- take starts LEAD samples into the session, so that Ardour's fade-in at the start of playback
-- falls on silence. Prints "take PATH" for the caller.
local dir, name, uri = arg[1], arg[2], arg[3]
local lead, step = tonumber(arg[4]), tonumber(arg[5])
local before, after = tonumber(arg[6]), tonumber(arg[7])
assert(dir and name and uri and lead and step and before and after,
       "usage: make_session.lua DIR NAME URI LEAD STEP BEFORE AFTER")

AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(dir, name, 48000), "cannot create the session in " .. dir)
local track = Session:new_audio_track(1, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()

-- Headless Lua has no import: record a take of silence, long enough for the step and a
-- second after it. The transport is watched rather than timed, so that a roll that starts late
-- or runs slow on a loaded machine still records enough (the length is asserted below); the
-- two minutes are only a guard against a transport that never moves.
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local waited = 0
while not Session:actively_recording() and waited < 120 do
  sleep(1)
  waited = waited + 1
end
local started = Session:transport_sample()
while Session:transport_sample() - started < step + 2 * 48000 and waited < 120 do
  sleep(1)
  waited = waited + 1
end
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)

local region
for r in track:playlist():region_list():iter() do region = r:to_audioregion() end
assert(region, "no take was recorded")
region:set_position(Temporal.timepos_t(lead))
region:set_fade_in_active(false)
region:set_fade_out_active(false)
local finish = lead + region:length():samples()
local range = Session:locations():session_range_location()
range:set(Temporal.timepos_t(0), Temporal.timepos_t(finish))
assert(range:start():samples() == 0 and range:_end():samples() == finish, "cannot set the session range")
assert(step + 48000 <= finish, "the take is too short for the step")

track:panner_shell():set_bypassed(true)
Session:master_out():panner_shell():set_bypassed(true)

local plugin = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "Ardour does not find the plug-in " .. uri)
assert(track:add_processor_by_index(plugin, 0, nil, true), "cannot insert the plug-in")
-- Ardour lists the bundle's presets and loads them; then the controls are set for the test.
local lv2 = plugin:to_insert():plugin(0)
local presets = 0
for _ in lv2:get_info():get_presets(false):iter() do presets = presets + 1 end
assert(presets >= 3, "Ardour lists " .. presets .. " presets, not at least 3")
assert(lv2:load_preset(lv2:preset_by_label("Crunch")), "Ardour cannot load the preset Crunch")
assert(ARDOUR.LuaAPI.get_processor_param(plugin, 0) == 6, "the preset Crunch did not set the clip factor")
print("presets " .. presets)
ARDOUR.LuaAPI.set_processor_param(plugin, 0, before)  -- clip factor
ARDOUR.LuaAPI.set_processor_param(plugin, 1, 0)       -- output level, dB

-- Automation points lie on Ardour's musical grid (12.5 samples at the default 120 BPM): the step
-- is the shortest line the grid allows, two ticks.
local _, list = ARDOUR.LuaAPI.plugin_automation(plugin, 0)
list:add(Temporal.timepos_t(0), before, false, true)
list:add(Temporal.timepos_t(step - 25), before, false, true)
list:add(Temporal.timepos_t(step), after, false, true)
list:add(Temporal.timepos_t(finish), after, false, true)
local clip = plugin:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 2), false)
assert(not clip:isnil(), "no automation control for the clip factor")
clip:set_automation_state(ARDOUR.AutoState.Play)
assert(clip:alist():size() == 4, "the automation has " .. clip:alist():size() .. " points, not 4")

print("take " .. region:source(0):to_filesource():path())
Session:save_state("", false, false, false, false, false)
close_session()
