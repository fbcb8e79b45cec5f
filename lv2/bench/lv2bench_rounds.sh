# Sourced by the lv2bench scripts: lv2bench_rounds ROUNDS BLOCK FRAMES URI... runs lv2bench
# (lilv-utils) on every URI in turn, ROUNDS rounds, so that all of them meet the machine alike,
# collecting "URI seconds round" lines in $times (a file that the caller made); median URI then
# answers that URI's median seconds.
lv2bench_rounds() {
  local rounds="$1" block="$2" frames="$3" uri seconds round
  shift 3
  for round in $(seq "$rounds"); do
    for uri in "$@"; do
      # lv2bench's last line: seconds, then the URI. lv2bench crashes on a URI that LV2_PATH does
      # not reach; the check below says which.
      seconds="$(lv2bench -b "$block" -n "$frames" "$uri" 2>/dev/null | awk -v u="$uri" '$2 == u {print $1}')" || true
      [ -n "$seconds" ] || { echo "lv2bench did not run $uri (LV2_PATH=${LV2_PATH:-})" >&2; exit 1; }
      echo "$uri $seconds $round" >>"$times"
    done
  done
}

median() { grep -F "$1 " "$times" | awk '{print $2}' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
