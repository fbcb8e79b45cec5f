-- ardour7-lua oversample_session.lua DIR NAME FACTOR
-- Opens a saved session, sets its plug-in's oversampling to FACTOR and saves it. Ardour learns
-- the plug-in's new latency from its latency port and must compensate it on export.
local dir, name, factor = arg[1], arg[2], tonumber(arg[3])
assert(dir and name and factor, "usage: oversample_session.lua DIR NAME FACTOR")
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(dir, name), "cannot open the session " .. dir)
local track = Session:route_by_name("Take")
assert(not track:isnil(), "no track Take")
local plugin = track:nth_plugin(0)
assert(not plugin:isnil(), "the track has lost its plug-in")
-- The parameters in port order: clip factor, output level, oversampling.
assert(ARDOUR.LuaAPI.set_processor_param(plugin, 2, factor), "cannot set the oversampling")
assert(ARDOUR.LuaAPI.get_processor_param(plugin, 2) == factor, "the oversampling did not take")
-- A processing cycle or two, so that the plug-in runs and reports its latency.
sleep(1)
print("oversampling " .. factor .. ": the plug-in's latency " .. plugin:signal_latency() ..
      " samples, the track's " .. track:signal_latency())
Session:save_state("", false, false, false, false, false)
close_session()
