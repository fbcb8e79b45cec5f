#!/usr/bin/env bash
# jalv_dummy.sh URI_BASE WORKDIR: the mono and the CV plug-in in jalv, under a JACK server of its
# own on the dummy driver (no sound card, no real-time rights). A sine client feeds the plug-in,
# jack_rec records its output beside its input, and the recording must follow the curve; jalv's
# console must take a new clip factor. Every process started here is stopped here, by its id,
# within bounded time, whatever happens.
set -euo pipefail

uri_base="$1"
work="$2"
cd "$work"
# One server name per checkout: JACK keeps a small table of server names, and a name used again
# takes over its own stale entry, where a new name every run would fill the table.
server="qv-lv2-$(printf '%s' "$work" | md5sum | cut -c1-8)"
export JACK_DEFAULT_SERVER="$server"
server_pid=""
client_pids=()

# Stops one process by its id: the signal, up to 10 s for it to end, then SIGKILL.
stop_process() {
  local pid="$1" signal="$2"
  kill "-$signal" "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The clients first, then the server, which leaves JACK's table clean only when it ends by
# itself with no client left.
stop_all() {
  exec 3>&- 2>/dev/null || true
  local pid
  for pid in "${client_pids[@]}"; do stop_process "$pid" INT; done
  client_pids=()
  [ -z "$server_pid" ] || stop_process "$server_pid" TERM
  server_pid=""
}
trap stop_all EXIT

fail() {
  echo "FAIL [jalv]: $*" >&2
  for log in jackd.log jalv-*.log; do [ -f "$log" ] && sed "s/^/  $log: /" "$log" >&2; done
  exit 1
}

# Every wait below is a guard against a hang only, ended as soon as what it waits for is there,
# so that a slow or loaded machine takes longer but reaches the same verdict.
# Synchronous mode with a long timeout: each cycle waits for every client, so that a busy
# machine delays cycles instead of dropping them and the recorded channels stay aligned.
jackd --no-realtime -S -t 5000 -n "$server" -d dummy -r 48000 -p 256 >jackd.log 2>&1 &
server_pid=$!
jack_wait -w -t 60 >/dev/null 2>&1 || fail "the dummy JACK server did not start"
jack_simple_client >sine.log 2>&1 &
client_pids+=($!)

for plugin in mono mono-cv; do
  client="qv-$plugin"
  rm -f "commands-$plugin"
  mkfifo "commands-$plugin"
  # jalv reads console commands from the FIFO; descriptor 3 keeps it open for writing.
  jalv -n "$client" -x -c clip=4 "$uri_base#$plugin" <"commands-$plugin" >"jalv-$plugin.log" 2>&1 &
  client_pids+=($!)
  exec 3>"commands-$plugin"
  for _ in $(seq 300); do jack_lsp 2>/dev/null | grep -qx "$client:out" && break; sleep 0.2; done
  jack_lsp 2>/dev/null | grep -qx "$client:in" || fail "jalv has no port $client:in for $plugin"
  jack_lsp 2>/dev/null | grep -qx "$client:out" || fail "jalv has no port $client:out for $plugin"
  jack_connect jack_simple_client:output1 "$client:in" || fail "cannot connect the sine to $client:in"

  if [ "$plugin" = mono ]; then
    timeout 120 jack_rec -f "rec-$plugin.wav" -d 1 -b 32 "$client:out" jack_simple_client:output1 >/dev/null 2>&1 ||
      fail "jack_rec could not record $client"
    "$QV_LV2_TOOLS/follows_curve" "rec-$plugin.wav" 4 || fail "$plugin in jalv does not follow the curve"
    echo "set clip 50" >&3
    for _ in $(seq 25); do grep -q 'clip = 50' "jalv-$plugin.log" && break; sleep 0.2; done
  else
    # The CV port is a JACK input: without a connection it carries zeros, which the plug-in
    # holds at the range's lower end, 0.01.
    jack_lsp 2>/dev/null | grep -qx "$client:clip" || fail "jalv has no CV port $client:clip"
    timeout 120 jack_rec -f "rec-$plugin.wav" -d 1 -b 32 "$client:out" jack_simple_client:output1 >/dev/null 2>&1 ||
      fail "jack_rec could not record $client"
    "$QV_LV2_TOOLS/follows_curve" "rec-$plugin.wav" 0.01 || fail "$plugin in jalv does not follow the curve"
  fi
  exec 3>&-
done
stop_all
trap - EXIT
# jalv prints its console's answers when it exits.
grep -q 'clip = 50' jalv-mono.log || fail "jalv's console did not take 'set clip 50'"
echo "jalv ran the mono and the CV plug-in under a dummy JACK server; the console took a new clip factor"
