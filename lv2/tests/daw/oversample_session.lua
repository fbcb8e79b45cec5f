-- ardour7-lua oversample_session.lua DIR NAME FACTOR
-- Opens a saved session, sets its plug-in's oversampling to FACTOR and saves it. Ardour learns
-- the plug-in's new latency from its latency port and must compensate it on export.
local dir, name, factor = arg[1], arg[2], tonumber(arg[3])
assert(dir and name and factor, "usage: oversample_session.lua DIR NAME FACTOR")
dofile(os.getenv("QV_DAW_SCRIPTS") .. "/open_take.lua")
local track, plugin = open_take(dir, name)
-- The parameters in port order: clip factor, output level, oversampling.
assert(ARDOUR.LuaAPI.set_processor_param(plugin, 2, factor), "cannot set the oversampling")
assert(ARDOUR.LuaAPI.get_processor_param(plugin, 2) == factor, "the oversampling did not take")
-- A processing cycle or two, so that the plug-in runs and reports its latency.
sleep(1)
print("oversampling " .. factor .. ": the plug-in's latency " .. plugin:signal_latency() ..
      " samples, the track's " .. track:signal_latency())
Session:save_state("", false, false, false, false, false)
close_session()
