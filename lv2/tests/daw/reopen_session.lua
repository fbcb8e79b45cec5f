-- ardour7-lua reopen_session.lua DIR NAME BEFORE AFTER
-- Opens a saved session, checks that its plug-in kept its automation (in Play, the same four
-- points) and its output level, and saves it again.
local dir, name = arg[1], arg[2]
local before, after = tonumber(arg[3]), tonumber(arg[4])
dofile(os.getenv("QV_DAW_SCRIPTS") .. "/open_take.lua")
local _, plugin = open_take(dir, name)
local clip = plugin:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 2), false)
assert(clip:automation_state() == ARDOUR.AutoState.Play, "the clip factor's automation is not in Play")
local values = {}
for point in clip:alist():events():iter() do values[#values + 1] = point.value end
assert(#values == 4 and values[1] == before and values[2] == before and values[3] == after and
       values[4] == after, "the clip factor's automation changed on reload")
local level = ARDOUR.LuaAPI.get_processor_param(plugin, 1)
assert(level == 0, "the output level is " .. tostring(level) .. " dB after reload")
print("reopened: the plug-in, its automation and its level are all there")
Session:save_state("", false, false, false, false, false)
close_session()
