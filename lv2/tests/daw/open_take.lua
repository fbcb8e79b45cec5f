-- open_take(DIR, NAME): opens the saved session that make_session.lua made, on the dummy backend,
-- and returns its track "Take" and the plug-in on it (loaded with dofile by the scripts that
-- reopen the session; ardour_session.sh sets QV_DAW_SCRIPTS).
function open_take(dir, name)
  AudioEngine:set_backend("None (Dummy)", "", "")
  assert(load_session(dir, name), "cannot open the session " .. dir)
  local track = Session:route_by_name("Take")
  assert(not track:isnil(), "no track Take")
  local plugin = track:nth_plugin(0)
  assert(not plugin:isnil(), "the track has lost its plug-in")
  return track, plugin
end
